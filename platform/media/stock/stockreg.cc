// The stock filters as built-in classes, and their entries for the filter mapper.
#include "com/runtime.h"
#include "mapper_internal.h"
#include "stock_internal.h"

namespace media::stock {

namespace {

// The type list is taken by value and moved on, so a caller can pass the same list for several
// pins.
detail::RegPin pin(const char16_t* name, bool output, std::vector<std::pair<GUID, GUID>> types,
                   bool rendered = false) {
    detail::RegPin p;
    p.name = name;
    p.output = output;
    p.rendered = rendered;
    p.types = std::move(types);
    return p;
}

// The constructor of g_registrar runs during static initialisation, so no other code has to call
// it. The class ID ties the two registrations of a filter together: one gives the function that
// creates it, the other its name, merit and pins.
struct Registrar {
    Registrar() {
        com::registerBuiltinClass(CLSID_NullRenderer, createNullRenderer);
        com::registerBuiltinClass(CLSID_QuensaFileSource, createFileSource);
        com::registerBuiltinClass(CLSID_QuensaColorConverter, createColorConverter);

        detail::RegFilter null;
        null.clsid = CLSID_NullRenderer;
        null.name = u"Null Renderer";
        null.merit = kNullRendererMerit;
        // A GUID_NULL pair is the mapper's wildcard: the pin is listed for every major type and
        // subtype.
        null.pins = {pin(u"In", false, {{GUID_NULL, GUID_NULL}}, true)};
        detail::registerBuiltinFilter(CLSID_LegacyAmFilterCategory, std::move(null));

        detail::RegFilter file;
        file.clsid = CLSID_QuensaFileSource;
        file.name = u"File Source (FFmpeg)";
        file.merit = kFileSourceMerit;
        // Must agree with what FileStream::GetMediaType offers, which is RGB24 alone.
        file.pins = {pin(u"Output", true, {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}})};
        detail::registerBuiltinFilter(CLSID_LegacyAmFilterCategory, std::move(file));

        std::vector<std::pair<GUID, GUID>> video;
        for (const GUID* sub : {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YUY2,
                                &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_IYUV,
                                &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_YVU9})
            video.emplace_back(MEDIATYPE_Video, *sub);
        detail::RegFilter conv;
        conv.clsid = CLSID_QuensaColorConverter;
        conv.name = u"Colour Converter";
        conv.merit = kColorConverterMerit;
        // Both pins list the same nine subtypes, so the entry itself does not say which pairs can
        // be converted.
        conv.pins = {pin(u"Input", false, video), pin(u"Output", true, video)};
        detail::registerBuiltinFilter(CLSID_LegacyAmFilterCategory, std::move(conv));
    }
} g_registrar;

}  // namespace

}  // namespace media::stock
