// Finds the windows library beside this library and loads it, only in a
// process that already runs Qt Widgets. The one place of the DSM that loads
// a library.
#include "dsm/source/source_ui.h"

#include <dlfcn.h>

#include <string>

namespace dsm {

namespace {

using UiEntry = SourceUi* (*)();

std::string ourFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&sourceUi), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

SourceUi* loadUi()
{
    // Kept mapped: Qt keeps references into a library that made widgets.
    void* library = dlopen((ourFolder() + VELTOR_DSM_UI_LIBRARY).c_str(),
                           RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library)
        return nullptr;
    auto entry = reinterpret_cast<UiEntry>(dlsym(library, "veltorDsmSourceUi"));
    return entry ? entry() : nullptr;
}

} // namespace

SourceUi* sourceUi()
{
    // No Qt Widgets in the process: nothing could be shown, and nothing of Qt
    // is loaded on our account.
    void* widgets = dlopen(VELTOR_QT_WIDGETS_SONAME, RTLD_NOW | RTLD_NOLOAD);
    if (!widgets)
        return nullptr;
    dlclose(widgets);
    static SourceUi* const ui = loadUi();
    return ui && ui->available() ? ui : nullptr;
}

} // namespace dsm
