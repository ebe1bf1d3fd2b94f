#include "lib/imaging/colour_profile.hpp"

#include <lcms2.h>

#include <memory>
#include <type_traits>

namespace vorlin::imaging {

namespace {

// Each call has its own context: jobs run on several threads at once.
struct ContextFree {
  void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileClose {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformFree {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextFree>;
using Profile = std::unique_ptr<void, ProfileClose>;
using Transform = std::unique_ptr<void, TransformFree>;

}  // namespace

bool convert_to_srgb(Picture& picture) {
  if (picture.icc.empty() || picture.frames.empty()) return false;
  Context ctx(cmsCreateContext(nullptr, nullptr));
  if (!ctx) return false;
  Profile source(
      cmsOpenProfileFromMemTHR(ctx.get(), picture.icc.data(), static_cast<cmsUInt32Number>(picture.icc.size())));
  // The decoders hand RGB; a grey or CMYK profile does not describe those
  // samples, and a damaged one nothing at all: such pixels stay as they are.
  if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) return false;
  Profile srgb(cmsCreate_sRGBProfileTHR(ctx.get()));
  if (!srgb) return false;
  Transform t(cmsCreateTransformTHR(ctx.get(), source.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                    cmsFLAGS_COPY_ALPHA));
  if (!t) return false;
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
  for (const Frame& f : picture.frames)
    if (f.rgba.size() != pixels * 4) return false;
  for (Frame& f : picture.frames)
    cmsDoTransform(t.get(), f.rgba.data(), f.rgba.data(), static_cast<cmsUInt32Number>(pixels));
  picture.icc.clear();
  return true;
}

}  // namespace vorlin::imaging
