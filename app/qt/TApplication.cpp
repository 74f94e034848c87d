#include "app/qt/TApplication.h"

#include "app/qt/app_title.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>

#include <exception>

namespace app::qt {

namespace {
void messageBox(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}
} // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      m_title(applicationTitleFromPath(QCoreApplication::applicationFilePath())), m_box(messageBox)
{
    // "Sí", "No", "Aceptar" whatever the desktop's language; the program's own
    // texts (Spanish, and the selection dialog's English) are not Qt's.
    if (m_qtTranslation.load(QLocale(QLocale::Spanish, QLocale::Spain), QStringLiteral("qtbase"),
                             QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&m_qtTranslation);
}

TApplication* TApplication::current()
{
    return dynamic_cast<TApplication*>(QCoreApplication::instance());
}

void TApplication::showError(const QString& message)
{
    m_box(m_title, errorBoxText(message));
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt must never see an exception cross its event loop: the handler's
    // remaining steps are skipped and the program goes on after the box.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    } catch (...) {
        showError(QStringLiteral("Error desconocido"));
    }
    return false;
}

void showErrorBox(const QString& message)
{
    if (TApplication* app = TApplication::current())
        app->showError(message);
    else
        qWarning("%s", qPrintable(errorBoxText(message)));
}

} // namespace app::qt
