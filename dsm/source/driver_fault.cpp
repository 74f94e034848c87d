#include "dsm/source/driver_fault.h"

#include "dsm/source/source_ui.h"

namespace dsm {

std::string driverFaultText(DriverFault fault, DriverMoment moment)
{
    if (fault == DriverFault::None)
        return {};
    if (fault == DriverFault::NotStarted)
        return "No se pudo iniciar el controlador del escáner.";
    const bool stopped = fault == DriverFault::Stopped;
    switch (moment) {
    case DriverMoment::Listing:
        return stopped ? "El controlador del escáner se detuvo mientras buscaba los escáneres."
                       : "El controlador del escáner dejó de responder mientras buscaba los "
                         "escáneres y se detuvo.";
    case DriverMoment::Preparing:
        return stopped ? "El controlador del escáner se detuvo. Vuelva a intentarlo."
                       : "El escáner dejó de responder y su controlador se detuvo. Vuelva a "
                         "intentarlo.";
    case DriverMoment::Scanning:
        break;
    }
    return stopped ? "El controlador del escáner se detuvo durante el escaneo. Las páginas ya "
                     "recibidas se conservan; vuelva a escanear para seguir."
                   : "El escáner dejó de responder y su controlador se detuvo. Las páginas ya "
                     "recibidas se conservan; vuelva a escanear para seguir.";
}

bool tellDriverFault(DriverFault fault, DriverMoment moment, SourceUi* ui, const std::string& title,
                     void* parentHandle)
{
    if (fault == DriverFault::None)
        return false;
    if (ui)
        ui->showError(title, driverFaultText(fault, moment), parentHandle);
    return true;
}

} // namespace dsm
