// Page review: "<<" and ">>" move through the pages, a click on the preview
// turns the current page a quarter turn anticlockwise and rewrites its file, a
// click on the trash icon deletes the current page after a confirmation.
// Main thread only. A click that comes while another handler of the window
// runs (an upload, a rotation, an open question) is ignored.
#pragma once

#include "app/review/review_view.h"

namespace app::review {

class ReviewFlow
{
public:
    explicit ReviewFlow(ReviewView& view) : m_view(view) {}

    // "<<": one page back, no wrap-around. An unreadable page file throws after
    // the current page has moved.
    void SpeedButton1Click();
    // ">>": one page on, no wrap-around.
    void SpeedButton2Click();
    // Click on the preview: rotation. The file is replaced atomically, so a
    // failure leaves the page as it was; the panel goes and both buttons come
    // back before the error goes on.
    void ImageHolderClick();
    // Click on the trash icon: deletion after the question.
    void Image1Click();

private:
    bool otherHandlerRuns();
    bool currentPageListed();
    void showCurrentPage();

    ReviewView& m_view;
};

} // namespace app::review
