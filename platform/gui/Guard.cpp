#include "platform/gui/Guard.h"

#include "platform/db/connection/Notice.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/TApplication.h"

namespace {

// How deep guarded calls are nested (a box's own loop runs handlers too).
int g_guardDepth = 0;

// What the data layer found out for the user along the way, once the handler that led to it is
// done: a box each.
void ShowNotices()
{
    for (const notice::Notice& n : notice::Take()) {
        try {
            MessageDlg(n.text,
                       n.kind == notice::Kind::Information ? TMsgDlgType::mtInformation : TMsgDlgType::mtWarning,
                       {TMsgDlgBtn::mbOK}, 0);
        } catch (const std::bad_alloc&) {
            ProcessEnd::ForLackOfMemory();
        } catch (...) {
            // the log holds it as well
        }
    }
}

} // namespace

void RunGuarded(const std::function<void()>& f)
{
    ++g_guardDepth;
    try {
        f();
    } catch (const memory::OutOfMemory&) {
        Application->HandleException(std::current_exception());
    } catch (const std::bad_alloc&) {
        ProcessEnd::ForLackOfMemory();
    } catch (...) {
        Application->HandleException(std::current_exception());
    }
    if (--g_guardDepth == 0 && !ProcessEnd::Requested()) {
        ShowNotices();
    }
}
