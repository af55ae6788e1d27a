#pragma once

#include <memory>
#include <string>

namespace Kestrion
{
class ByteSource;
class SharedImageSet;

/// Image sets in single-file NIfTI (".nii"), read with any NIfTI-1 or NIfTI-2 header and written
/// as NIfTI-1.
///
/// One file holds one grid: the frames of a set become the fourth dimension and the channels the
/// fifth (a vector intent), so every frame must share layout, spacing, intensity mapping and
/// placement. The placement is the sform, the matrix from voxel indices to NIfTI's world
/// millimetres, which are RAS (+x to the patient's right, +y anterior, +z superior): reading turns
/// x and y round into our LPS world (`matrixToWorld` · `pixelToImageMatrix`), writing turns them
/// back. A file without sform falls back to its qform, then to the voxel spacing alone, read in
/// the same frame. Spacing in metres or micrometres is converted to millimetres; unknown
/// units read as millimetres, marked not metric. The intensity mapping is the scaling slope and
/// intercept. An unsigned 8-bit single-channel image with the label intent is a label map: it
/// reads with the label-map modality and a `LabelDataComponent` naming every value present, and
/// a label map of that layout is written with the label intent. Errors are logged in the
/// category "NiftiFile".
namespace NiftiFile
{
/// The image set of the file, named by the file's base name; null (logged) for an unreadable,
/// damaged, compressed or two-file image, or a pixel type without memory image.
std::unique_ptr<SharedImageSet> read(const std::string& path);
/// The same from bytes read front to back (an archive entry); `path` names them in messages and
/// gives the set its name.
std::unique_ptr<SharedImageSet> read(const ByteSource& source, const std::string& path);
/// Replaces the file only when the whole set was written. False (logged) on failure.
bool write(const SharedImageSet& images, const std::string& path);
}
}
