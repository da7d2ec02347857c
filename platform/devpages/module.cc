// devicepages.so: the property page of the camera sources built into the media library (kept out of
// it because pages need the window system).
#include "camera_page.h"
#include "com/factory.h"

namespace {

CFactoryTemplate g_Templates[] = {
    {u"Camera Property Page", &CLSID_CameraPropertyPage, devpages::CameraPage::CreateInstance},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

}  // namespace

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, nullptr)
