#pragma once
#include "core/convert/colour/colour.h"
#include "core/convert/conversion.h"
#include "core/hires240/hires240_convert.h"
#include "core/pipeline/render_source.h"

namespace zentaril {

// A "Hires band + chunky" picture (the job's settings normalised), part by
// part: each chunky part quantised at one pixel a block over its slice of
// the frame and spread back over its blocks, so that every block is one
// colour; the band at one pixel a hires column, or at 48 MHz as Hires 240,
// whose column pairs are equal. The target and, when the edges are
// protected, the edge mask are put together the same way. `matte` is the
// frame's matte colour; `source`, when given, is the rendering the job's
// source is the picture of, whose frame memo keeps the parts' frames.
[[nodiscard]] PlainConversion convert_mixed(const ConvertJob& job, const Rgb& matte,
                                            const RenderedSource* source = nullptr);

}  // namespace zentaril
