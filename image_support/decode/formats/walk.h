// A walk over a container's parts, in order, as a range-for takes it: every
// container's walk (PNG chunks, JPEG segments, JP2 boxes, TIFF entries) is
// one of these over its own reader.
#ifndef TURNPIX_FORMATS_WALK_H
#define TURNPIX_FORMATS_WALK_H

// `Reader` reads the part at a position (`bool read(long long at, Part&)`,
// false where the walk ends there) and says where the one after a part
// starts (`long long next(const Part&) const`); each part has its position
// as `at`. The walk ends at the first part the reader cannot read; it
// cannot loop where each part's next starts past it.
template <typename Reader, typename Part>
class Walk {
 public:
  class Iterator {
   public:
    Iterator() = default;
    Iterator(Reader& reader, long long at) : reader_(&reader) { read(at); }
    const Part& operator*() const { return part_; }
    const Part* operator->() const { return &part_; }
    Iterator& operator++() {
      read(reader_->next(part_));
      return *this;
    }
    bool operator==(const Iterator& other) const {
      return reader_ == other.reader_ && (reader_ == nullptr || part_.at == other.part_.at);
    }

   private:
    void read(long long at) {
      if (reader_ != nullptr && !reader_->read(at, part_)) reader_ = nullptr;
    }

    Reader* reader_ = nullptr;
    Part part_;
  };

  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  Iterator begin() { return {reader_, from_}; }
  static Iterator end() { return {}; }

 protected:
  template <typename... Arguments>
  explicit Walk(long long from, Arguments&&... arguments)
      : reader_(static_cast<Arguments&&>(arguments)...), from_(from) {}
  ~Walk() = default;

 private:
  Reader reader_;
  long long from_;
};

#endif
