// The application object: an exception escaping any event handler (window,
// tray, menu, timer) is shown in the error box and the program goes on.
#pragma once

#include <QApplication>
#include <QString>
#include <QTranslator>

#include <functional>

namespace app::qt {

class TApplication : public QApplication
{
public:
    // Shows one error: caption (the application title) and text.
    using ErrorBox = std::function<void(const QString& caption, const QString& text)>;

    TApplication(int& argc, char** argv);

    // The title from the executable's file name.
    const QString& title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

    // Tests record the boxes instead of showing them.
    void setErrorBox(ErrorBox box) { m_box = std::move(box); }

    // The box for `message`: text by errorBoxText(), the title as caption.
    void showError(const QString& message);

    // The current TApplication, or null when the application object is another kind.
    static TApplication* current();

    // Qt's own texts (the buttons of the message boxes) are Spanish, as the
    // window is: false when Qt's Spanish translation is not installed.
    bool spanishQtTexts() const { return !m_qtTranslation.isEmpty(); }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    QString m_title;
    ErrorBox m_box;
    QTranslator m_qtTranslation;
};

// Shows `message` in the error box of the running TApplication.
void showErrorBox(const QString& message);

} // namespace app::qt
