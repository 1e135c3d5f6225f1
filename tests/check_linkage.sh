#!/bin/sh
# The built tool links the system's shared FreeImage and imports from it
# exactly the functions its run is meant to call.
set -eu
binary=$1
fail() { echo "check_linkage: $*" >&2; exit 1; }

readelf -d "$binary" | grep -q 'NEEDED.*\[libfreeimage\.so' ||
  fail "$binary does not link the shared FreeImage library"

expected='FreeImage_Allocate
FreeImage_CloneMetadata
FreeImage_ConvertTo24Bits
FreeImage_ConvertTo32Bits
FreeImage_CreateICCProfile
FreeImage_DestroyICCProfile
FreeImage_FIFSupportsReading
FreeImage_GetBPP
FreeImage_GetBackgroundColor
FreeImage_GetDotsPerMeterX
FreeImage_GetDotsPerMeterY
FreeImage_GetFIFFromFilename
FreeImage_GetFileType
FreeImage_GetFormatFromFIF
FreeImage_GetHeight
FreeImage_GetICCProfile
FreeImage_GetImageType
FreeImage_GetMetadata
FreeImage_GetPalette
FreeImage_GetScanLine
FreeImage_GetTagCount
FreeImage_GetTagLength
FreeImage_GetTagType
FreeImage_GetTagValue
FreeImage_GetTransparencyCount
FreeImage_GetTransparencyTable
FreeImage_GetWidth
FreeImage_IsTransparent
FreeImage_Load
FreeImage_Rotate
FreeImage_RotateEx
FreeImage_SaveToHandle
FreeImage_SetBackgroundColor
FreeImage_SetDotsPerMeterX
FreeImage_SetDotsPerMeterY
FreeImage_SetOutputMessage
FreeImage_SetTransparencyTable
FreeImage_Unload'
imported=$(nm -D --undefined-only "$binary" | awk '$2 ~ /^FreeImage_/ { print $2 }' | LC_ALL=C sort)
[ "$imported" = "$expected" ] || fail "unexpected FreeImage imports:
$imported"
echo "check_linkage: shared FreeImage, $(echo "$imported" | wc -l) expected imports"
