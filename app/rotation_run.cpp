#include "rotation_run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "confinement.h"
#include "exif_directories.h"
#include "gdal_tags.h"
#include "georeference.h"
#include "heap_budget.h"
#include "image_support.h"
#include "memory_bound.h"
#include "memory_refusal.h"
#include "memory_room.h"
#include "metadata.h"
#include "output_sink.h"
#include "raster_turn.h"
#include "rotation_plan.h"
#include "sink_tiff.h"
#include "time_budget.h"
#include "worker_activity.h"

namespace {

constexpr int status_success = 0;
constexpr int status_failure = 1;

// What the library is doing, noted for the supervisor's report should it
// crash, for as long as this lives; nothing once it ends.
class LibraryAtWork {
 public:
  explicit LibraryAtWork(LibraryActivity activity) { note_library_activity(activity); }
  ~LibraryAtWork() { note_library_activity(LibraryActivity::none); }
  LibraryAtWork(const LibraryAtWork&) = delete;
  LibraryAtWork& operator=(const LibraryAtWork&) = delete;
};

// The run's images, each released once, in the order they were made,
// whichever way the run ends.
struct RunImages {
  FIBITMAP* source = nullptr;
  FIBITMAP* expanded = nullptr;  // the lossless expansion the plan asked for
  FIBITMAP* rotated = nullptr;
  RunImages() = default;
  RunImages(const RunImages&) = delete;
  RunImages& operator=(const RunImages&) = delete;
  ~RunImages() {
    for (FIBITMAP* image : {source, expanded, rotated}) {
      if (image != nullptr) FreeImage_Unload(image);
    }
  }
  // What the rotation takes.
  FIBITMAP* turned() const { return expanded != nullptr ? expanded : source; }
};

const char* rotation_function_name(bool classic) {
  return classic ? "FreeImage_RotateClassic" : "FreeImage_RotateEx";
}

// Rotates with the chosen library function, after its progress line. Null,
// with `too_large` set and said, where the extended rotation cannot take the
// image's size at all.
FIBITMAP* rotate(FIBITMAP* image, bool classic, std::int32_t angle, bool use_mask,
                 bool& too_large) {
  if (classic) {
    std::printf("Using FreeImage_RotateClassic, angle = %d\n", angle);
    return rotate_classic(image, static_cast<double>(angle));
  }
  // The width is read before the height, in two statements: the order of
  // the library calls is part of what a run promises, and the tests trace it.
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  if (!extended_rotation_takes(width, height)) {
    too_large = true;
    std::printf("FreeImage_RotateEx cannot rotate an image of more than %d pixels\n",
                std::numeric_limits<int>::max());
    return nullptr;
  }
  const double x_origin = width * 0.5;
  const double y_origin = height * 0.5;
  std::printf("Using FreeImage_RotateEx, angle = %d, mask = %s\n", angle,
              use_mask ? "TRUE" : "FALSE");
  return FreeImage_RotateEx(image, static_cast<double>(angle), 0.0, 0.0, x_origin, y_origin,
                            use_mask ? TRUE : FALSE);
}

void announce_expansion(FIBITMAP* source, const RotationPlan& plan, const char* function_name) {
  const unsigned bpp = FreeImage_GetBPP(source);
  if (plan.target_bits == bpp) {
    std::printf("Converting the %u-bit %s image to min-is-black for %s\n", bpp, image_kind(source),
                function_name);
  } else {
    std::printf("Expanding the %u-bit %s image to %u bits for %s\n", bpp, image_kind(source),
                plan.target_bits, function_name);
  }
}

// Where each pixel of the rotation's result came from in `turned`.
RasterTurn turn_of_rotation(FIBITMAP* turned, bool classic, std::int32_t angle) {
  const unsigned width = FreeImage_GetWidth(turned);
  const unsigned height = FreeImage_GetHeight(turned);
  if (!classic) return extended_turn(angle, width * 0.5, height * 0.5);
  unsigned result_width = 0;
  unsigned result_height = 0;
  return classic_turn(width, height, angle, result_width, result_height);
}

// Writes the rotated image to the temporary output; reports and returns false
// when that fails. The supervisor renames it into place.
bool save_rotated(FIBITMAP* rotated, const BaselineTags& tags, const ExifDirectories& directories,
                  const GdalTags& gdal, const WorkerFiles& files) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(OUTPUT_FILE_NAME);
  if (format == FIF_UNKNOWN) {
    std::printf("No format is known for %s\n", OUTPUT_FILE_NAME);
    return false;
  }
  OutputSink sink;
  sink.descriptor = files.output_descriptor;
  sink.name = files.output_temporary_path;
  sink.error = files.output_error;
  sink.failed = sink.descriptor < 0;
  if (!sink.failed) {
    std::string complaint;
    bool written = false;
    {
      const LibraryAtWork saving(LibraryActivity::saving);
      FreeImageIO io = output_sink_io();
      // The library's result alone is not enough: it returns TRUE after
      // failed writes.
      {
        HeldLibraryMessages held;
        written = FreeImage_SaveToHandle(format, rotated, &io, &sink, 0) != FALSE;
        if (sink.failed) held.print_first();
      }
      // The library's TIFF writer leaves out the EXIF fields that baseline
      // tags carry, and the EXIF sub-directories.
      if (written && !sink.failed && format == FIF_TIFF &&
          (!tags.empty() || !directories.empty())) {
        written = write_baseline_tags(sink, tags, directories);
      }
      // Nor does it know GDAL's tags.
      if (written && !sink.failed && format == FIF_TIFF && !gdal.empty()) {
        written = write_gdal_tags(sink, gdal);
      }
      // The writer's TRUE says nothing of whether what it wrote is valid.
      if (written && !sink.failed && format == FIF_TIFF) {
        complaint = complaint_about_written_tiff(sink);
      }
    }
    if (!complaint.empty() && !sink.failed) {
      std::printf("Could not save %s: the written TIFF is invalid (%s)\n", OUTPUT_FILE_NAME,
                  complaint.c_str());
      return false;
    }
    if (!written) sink.failed = true;
  }
  if (sink.failed) {
    if (sink.error != 0) {
      std::printf("Could not save %s: %s\n", OUTPUT_FILE_NAME, std::strerror(sink.error));
    } else {
      std::printf("Could not save %s\n", OUTPUT_FILE_NAME);
    }
  }
  return !sink.failed;
}

// What the run weighs a header's claim against, and the claim it weighed.
struct PlannedRun {
  const char* input_path;
  bool classic;
  std::int32_t angle;
  std::uint64_t available;
  std::uint64_t input_size;
  double scale;
  WeighedClaim claim;
  std::uint64_t to_load = 0;      // the most any claim weighed needs to decode
  std::uint64_t most_pixels = 0;  // TURNPIX_MAX_PIXELS, or 0
  bool beyond_most_pixels = false;
};

// The worker held to `modelled` bytes more than it holds now, and to the
// processor time of its claim, whose work is `work` bytes of buffers by the
// model; the supervisor told, for its report.
void budget_run(std::uint64_t modelled, std::uint64_t work, const PlannedRun& run) {
  const std::uint64_t heap = heap_budget(modelled, run.input_size, run.scale);
  const std::uint64_t pixels = static_cast<std::uint64_t>(run.claim.width) * run.claim.height;
  RunBudget budget;
  budget.width = run.claim.width;
  budget.height = run.claim.height;
  budget.bpp = run.claim.bpp;
  budget.heap_bytes = heap;
  budget.processor_seconds = processor_seconds_for(pixels, work, run.scale);
  budget.wall_seconds = wall_seconds_for(budget.processor_seconds, run.scale);
  note_run_budget(budget);
  limit_heap_growth(heap);
  budget_worker(heap_held() > UINT64_MAX - heap ? UINT64_MAX : heap_held() + heap,
                budget.processor_seconds);
}

// What decoding a claim holds at once: the image and the decoder's own
// buffers.
std::uint64_t bytes_to_load(const WeighedClaim& claim) {
  const std::uint64_t image = bytes_of_image(claim.width, claim.height, claim.bpp);
  return image > UINT64_MAX - claim.decoding ? UINT64_MAX : image + claim.decoding;
}

// The least a claim needs: its decoding, and rotating it as it is, before its
// palette says whether it must be expanded first.
std::uint64_t least_needed(const PlannedRun& run, const WeighedClaim& claim) {
  const PixelLayout layout{claim.width, claim.height, claim.bpp, 0};
  return std::max(bytes_to_load(claim), bytes_to_rotate_as(layout, run.classic, run.angle));
}

// Refuses, before a byte of pixels is decoded, an image that would not fit in
// the memory the process may use; holds the decoding to what the claim needs.
bool fits_in_memory(const WeighedClaim& claim, void* context) {
  auto& run = *static_cast<PlannedRun*>(context);
  // A header whose read took more than any header may is not decoded.
  if (heap_refused()) return false;
  run.claim = claim;
  if (run.most_pixels != 0 && std::uint64_t{claim.width} * claim.height > run.most_pixels) {
    run.beyond_most_pixels = true;
    return false;
  }
  const std::uint64_t needed = least_needed(run, claim);
  if (needed > run.available) return false;
  run.to_load = std::max(run.to_load, bytes_to_load(claim));
  budget_run(run.to_load, needed, run);
  return true;
}

void report_claim(const PlannedRun& run, unsigned width, unsigned height, unsigned bpp,
                  std::uint64_t needed) {
  std::printf(
      "%s claims %u x %u pixels of %u bits: rotating it needs about %s, and %s %s available\n",
      run.input_path, width, height, bpp, size_in_words(needed).c_str(),
      size_in_words(run.available).c_str(), run.available >= 2ULL << 30 ? "are" : "is");
}

enum class Turned { rotated, no_memory_to_expand, declined };

// Says each block of metadata the result goes without; gives the EXIF
// sub-directories it carries. `turned` is what the rotation takes.
ExifDirectories report_metadata_left_out(const RotationRequest& request, FIBITMAP* source,
                                         FIBITMAP* turned, FREE_IMAGE_FORMAT format) {
  std::vector<LeftOutBlock> left_out = metadata_left_out(source, turned);
  ExifSource read;
  read.read_by_libtiff = format == FIF_TIFF;
  read.half_turns = request.angle % 180 == 0;
  ExifDirectories directories = exif_directories_of(source, read, left_out);
  for (const LeftOutBlock& block : left_out) {
    std::printf("Leaving out the %s of %s: %s\n", block.block.c_str(), request.input_path,
                block.because.c_str());
  }
  return directories;
}

// Expands the source where the plan asks, and rotates, the library at work
// throughout: the expansion's announcement, the georeference's form (left
// out where it cannot be turned, and said so) and the other metadata left
// out, said so, come between.
Turned expand_and_rotate(RunImages& images, const RotationPlan& plan,
                         const RotationRequest& request, FREE_IMAGE_FORMAT format,
                         GeoreferenceForm& georeference, ExifDirectories& directories,
                         bool& too_large) {
  const LibraryAtWork rotating(LibraryActivity::rotating);
  if (plan.step != RotationStep::rotate_as_is) {
    announce_expansion(images.source, plan, rotation_function_name(request.classic));
    images.expanded = expand_for_rotation(images.source, plan.step);
    if (images.expanded == nullptr) return Turned::no_memory_to_expand;
  }
  georeference = georeference_form(images.source);
  if (georeference == GeoreferenceForm::unmovable) {
    std::printf("Leaving out the georeference of %s: its form cannot be turned with the pixels\n",
                request.input_path);
  }
  directories = report_metadata_left_out(request, images.source, images.turned(), format);
  images.rotated =
      rotate(images.turned(), request.classic, request.angle, request.use_mask, too_large);
  return images.rotated != nullptr ? Turned::rotated : Turned::declined;
}

// A reader caught reading the end of the file again and again would never
// end of itself: the run ends here, as for any file cut short.
[[noreturn]] void stop_endless_reading(const void* input_path) {
  release_library_messages(true);
  std::printf("Could not load %s: the file ends before its image data does\n",
              static_cast<const char*>(input_path));
  std::fflush(stdout);
  std::_Exit(status_failure);
}

ImageSource input_of(const WorkerFiles& files) {
  return files.input_descriptor >= 0 ? file_source(files.input_descriptor)
                                     : memory_source(files.input_bytes, files.input_size);
}

// Why no image came back, in one line; the run's status.
int report_not_loaded(const char* input_path, const LoadVerdict& verdict,
                      const PlannedRun& planned) {
  const RefusedClaim& claim = verdict.claim;
  if (claim.too_small && claim.data_apart) {
    std::printf("%s claims %u x %u pixels of %u bits but its image data is %llu bytes\n",
                input_path, claim.width, claim.height, claim.bpp, claim.image_data);
  } else if (claim.too_small) {
    std::printf("%s claims %u x %u pixels of %u bits but holds %llu bytes\n", input_path,
                claim.width, claim.height, claim.bpp, claim.holds);
  } else if (claim.scans > 0) {
    std::printf("%s has %llu scans; more than %llu is no photograph\n", input_path, claim.scans,
                most_jpeg_scans);
  } else if (claim.refused && planned.beyond_most_pixels) {
    std::printf("%s claims %u x %u pixels, more than the %llu TURNPIX_MAX_PIXELS allows\n",
                input_path, claim.width, claim.height,
                static_cast<unsigned long long>(planned.most_pixels));
  } else if (claim.refused) {
    report_claim(planned, claim.width, claim.height, claim.bpp,
                 least_needed(planned, planned.claim));
    return memory_refusal_status();
  } else if (verdict.empty) {
    std::printf("Could not load %s: it is empty\n", input_path);
  } else if (verdict.unlike_its_format) {
    std::printf("Could not load %s: FreeImage reads no format that starts like it\n", input_path);
  } else if (verdict.ends_early) {
    std::printf("Could not load %s: the file ends before its image data does\n", input_path);
  } else if (verdict.damaged) {
    std::printf("Could not load %s: its image data is damaged\n", input_path);
  } else if (verdict.misread != nullptr) {
    std::printf("Could not load %s: %s\n", input_path, verdict.misread);
  } else if (verdict.unread_format) {
    std::printf("Could not load %s: not a format FreeImage reads\n", input_path);
  } else {
    std::printf("Could not load %s\n", input_path);
  }
  return status_failure;
}

void report_left_out(const char* input_path, const LoadVerdict& verdict) {
  for (std::size_t i = 0; i < verdict.left_out_count; ++i) {
    std::printf("Leaving out the %s of %s: %s\n", verdict.left_out[i].block, input_path,
                verdict.left_out[i].because);
  }
}

// A file of several pages or frames is rotated for its first: said so.
void report_pages(const char* input_path, const LoadVerdict& verdict) {
  if (verdict.pages.count < 2) return;
  std::printf("%s has %llu %s; the first is rotated\n", input_path,
              static_cast<unsigned long long>(verdict.pages.count), verdict.pages.noun);
}

// GDAL's NoData value names a sample of the source's kind: it holds where
// the rotation takes the samples as they are (a palette widened to 8 bits
// keeps its indices). Its statistics describe the source's pixels: they hold
// only where the result's pixels are the source's, moved, as a quarter turn
// of the classic rotation moves them; every other turn blends them and adds
// corners, and a script would take the stale figures on trust. What does
// not hold is left out, and said so.
GdalTags gdal_tags_that_hold(const char* input_path, FIBITMAP* source, const RotationPlan& plan,
                             bool classic, std::int32_t angle) {
  GdalTags tags = gdal_tags_of(source);
  const bool samples_kept =
      plan.step == RotationStep::rotate_as_is || plan.step == RotationStep::expand_to_palette;
  const bool pixels_kept = samples_kept && classic && angle % 90 == 0;
  const char* const other_samples = "the result's samples are of another kind";
  if (!samples_kept && !tags.nodata.empty()) {
    std::printf("Leaving out the GDAL NoData value of %s: %s\n", input_path, other_samples);
    tags.nodata.clear();
  }
  if (!pixels_kept && holds_statistics(tags.metadata)) {
    std::printf("Leaving out the GDAL statistics of %s: %s\n", input_path,
                samples_kept ? "the rotation changes the pixels they describe" : other_samples);
    tags.metadata = without_statistics(tags.metadata);
  }
  return tags;
}

// Whether the plan refuses the image, said so.
bool refused_by_plan(const RotationPlan& plan, const char* function_name, FIBITMAP* source) {
  if (plan.step != RotationStep::refuse && plan.step != RotationStep::refuse_angle) return false;
  std::printf(plan.step == RotationStep::refuse
                  ? "%s cannot rotate a %u-bit %s image\n"
                  : "%s rotates a %u-bit %s image by multiples of 90 degrees only\n",
              function_name, FreeImage_GetBPP(source), image_kind(source));
  return true;
}

// Now that the palette and sample type are known, what the rotation needs
// as planned, and no more, at the claim's size: what the load was admitted
// for. False, said so, where it does not fit.
bool budget_rotation(const PlannedRun& planned, const RotationPlan& plan) {
  const PixelLayout layout{planned.claim.width, planned.claim.height, plan.source_bits,
                           plan.step == RotationStep::rotate_as_is ? 0 : plan.target_bits};
  const std::uint64_t to_rotate = bytes_to_rotate_as(layout, planned.classic, planned.angle);
  if (to_rotate > planned.available) {
    report_claim(planned, layout.width, layout.height, layout.bpp, to_rotate);
    return false;
  }
  const std::uint64_t source_bytes = bytes_of_image(layout.width, layout.height, layout.bpp);
  budget_run(to_rotate - std::min(to_rotate, source_bytes), to_rotate, planned);
  return true;
}

// Why the rotation gave no image.
void report_not_turned(Turned turned, const char* function_name, const RunImages& images,
                       bool too_large) {
  if (turned == Turned::no_memory_to_expand) {
    std::printf("Not enough memory to expand the image for %s\n", function_name);
  } else if (!too_large) {
    // The library declines bit depths it cannot rotate without saying so.
    std::printf("%s could not rotate this %u-bit image\n", function_name,
                FreeImage_GetBPP(images.turned()));
  }
}

}  // namespace

// The worker's run: load what the claim admits, plan and budget the
// rotation, turn, carry the metadata and georeference over, save. A run its
// budget stopped is the supervisor's to report.
int rotate_in_worker(const WorkerFiles& files, void* request_pointer) {
  const RotationRequest& request = *static_cast<const RotationRequest*>(request_pointer);
  const char* input_path = request.input_path;
  const bool classic = request.classic;
  const std::int32_t angle = request.angle;
  PlannedRun planned{input_path,         classic, angle, files.bytes_available, files.input_size,
                     files.budget_scale, {}};
  planned.most_pixels = files.most_pixels;
  LoadAdmission admission;
  admission.admit = fits_in_memory;
  admission.context = &planned;
  ImageSource input = input_of(files);
  input.at_endless_reading = stop_endless_reading;
  input.endless_context = input_path;
  RunImages images;
  LoadedImage loaded;
  {
    const LibraryAtWork loading(LibraryActivity::loading);
    loaded = load_any_image(input, input_path, 0, &admission);
  }
  images.source = loaded.image;
  const LoadVerdict& verdict = loaded.verdict;
  FIBITMAP* const source = images.source;
  if (heap_refused()) return status_failure;
  if (source == nullptr) return report_not_loaded(input_path, verdict, planned);
  report_left_out(input_path, verdict);
  report_pages(input_path, verdict);

  const char* function_name = rotation_function_name(classic);
  const RotationPlan plan = plan_rotation(source, classic, angle);
  if (refused_by_plan(plan, function_name, source)) return status_failure;
  if (!budget_rotation(planned, plan)) return memory_refusal_status();
  const GdalTags gdal = gdal_tags_that_hold(input_path, source, plan, classic, angle);

  GeoreferenceForm georeference = GeoreferenceForm::none;
  ExifDirectories directories;
  bool too_large = false;
  const Turned turned =
      expand_and_rotate(images, plan, request, loaded.format, georeference, directories, too_large);
  if (heap_refused()) return status_failure;
  if (turned != Turned::rotated) {
    report_not_turned(turned, function_name, images, too_large);
    return status_failure;
  }

  carry_metadata(source, images.rotated);
  if (georeference != GeoreferenceForm::none) {
    move_georeference(source, images.rotated, georeference,
                      turn_of_rotation(images.turned(), classic, angle));
  }
  const bool saved =
      save_rotated(images.rotated, baseline_tags_of(source), directories, gdal, files);
  if (heap_refused()) return status_failure;
  return saved ? status_success : status_failure;
}
