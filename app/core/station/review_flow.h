// Page review: "<<" and ">>" move through the pages, a click on the preview
// turns the current page a quarter turn anticlockwise and rewrites its file, a
// click on the trash icon deletes the current page after a confirmation. The
// turn and the deletion make the session busy until they are done. Main
// thread only; the session object has asked the busy state before each call.
#pragma once

#include "app/core/station/station_parts.h"

namespace app::review {

class ReviewFlow
{
public:
    explicit ReviewFlow(const StationParts& parts) : m_parts(parts) {}

    // "<<": one page back, no wrap-around. An unreadable page file throws after
    // the current page has moved.
    void SpeedButton1Click();
    // ">>": one page on, no wrap-around.
    void SpeedButton2Click();
    // Click on the preview: rotation. The file is replaced atomically, so a
    // failure leaves the page as it was; the panel goes and both buttons come
    // back before the error goes on.
    void ImageHolderClick();
    // Click on the trash icon: deletion after the question. A page file that
    // cannot be deleted stays listed and shown, and the failure goes on to the
    // error box.
    void Image1Click();

private:
    bool currentPageListed() const;
    void showCurrentPage();

    StationParts m_parts;
};

} // namespace app::review
