// The stock filters as built-in classes, and their entries for the filter mapper.
#include "../src/mapper_internal.h"
#include "com/runtime.h"
#include "stock_internal.h"

namespace media::stock {

namespace {

detail::RegPin pin(const char16_t* name, bool output, std::vector<std::pair<GUID, GUID>> types,
                   bool rendered = false) {
    detail::RegPin p;
    p.name = name;
    p.output = output;
    p.rendered = rendered;
    p.types = std::move(types);
    return p;
}

struct Registrar {
    Registrar() {
        com::registerBuiltinClass(CLSID_NullRenderer, createNullRenderer);

        detail::RegFilter null;
        null.clsid = CLSID_NullRenderer;
        null.name = u"Null Renderer";
        null.merit = kNullRendererMerit;
        null.pins = {pin(u"In", false, {{GUID_NULL, GUID_NULL}}, true)};
        detail::registerBuiltinFilter(CLSID_LegacyAmFilterCategory, std::move(null));
    }
} g_registrar;

}  // namespace

}  // namespace media::stock
