// multihue.so: the multi-object colour tracker, registered in "Video Trackers".
#include "com/factory.h"
#include "multihue_page.h"
#include "multihue_tracker.h"
#include "quensa/trackercategory.h"

namespace {

// Binds this module's class id, so that the export macro gets a function that takes only the
// register flag.
HRESULT registerCategory(bool bRegister) { return registerVideoTracker(CLSID_Multihue, bRegister); }

CFactoryTemplate g_Templates[] = {
    {u"Multihue", &CLSID_Multihue, multihue::MultihueTracker::CreateInstance},
    {u"Multihue Property Page", &CLSID_MultihuePropertyPage, multihue::MultihuePage::CreateInstance},
};
// Taken from the array, so a class added to the table is counted without another edit.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

}  // namespace

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerCategory)
