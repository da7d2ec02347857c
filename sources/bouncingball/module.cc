// bouncingball.so: the Bouncing Ball test source and its property page.
#include "ball_filter.h"
#include "ball_page.h"

namespace {

// The filter entry carries setup data for its filter registration; the property page has none and
// is registered as a plain COM class.
CFactoryTemplate g_Templates[] = {
    {u"Bouncing Ball", &CLSID_BouncingBall, bouncingball::BouncingBallFilter::CreateInstance, nullptr,
     bouncingball::BouncingBallFilter::setupData()},
    {u"Bouncing Ball Property Page", &CLSID_BouncingBallPropertyPage, bouncingball::BallPage::CreateInstance},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// Serves both directions: true registers the templates, false removes them.
HRESULT registerFilter(bool bRegister) {
    return AMovieSetupRegisterServer(g_Templates, g_cTemplates, bRegister);
}

}  // namespace

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerFilter)
