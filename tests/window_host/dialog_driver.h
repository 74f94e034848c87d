// Drives the modal source selection dialog from inside its own event loop.
#pragma once

#include "twain/window_host/uFormSelectSource_VCL.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace testdialog {

inline twain::TFormSelectSource* shownDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<twain::TFormSelectSource*>(widget); form && form->isVisible())
            return form;
    return nullptr;
}

inline int dialogCount()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<twain::TFormSelectSource*>(widget) != nullptr;
    return count;
}

// While it lives, runs `act` on the first selection dialog that is shown;
// `act` must close it (a dialog left open is rejected and reported).
class DialogDriver
{
public:
    explicit DialogDriver(std::function<void(twain::TFormSelectSource&)> act)
        : m_act(std::move(act))
    {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
        m_poll.start();
    }

    bool seen() const { return m_seen; }

private:
    void poll()
    {
        twain::TFormSelectSource* form = shownDialog();
        if (!form)
            return;
        m_poll.stop();
        m_seen = true;
        m_act(*form);
        if (form->isVisible()) {
            ADD_FAILURE() << "the dialog stayed open";
            form->reject();
        }
    }

    std::function<void(twain::TFormSelectSource&)> m_act;
    QTimer m_poll;
    bool m_seen = false;
};

} // namespace testdialog
