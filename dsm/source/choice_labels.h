// The Spanish names the source's window shows for the values devices use.
#pragma once

#include <string>

namespace dsm {

// "Color", "Escala de grises", "Blanco y negro", ...; other modes as they are.
std::string modeLabel(const std::string& mode);
// "Plano", "Alimentador de hojas", "Alimentador (doble cara)", ...
std::string sourceLabel(const std::string& source);
// "A4", "Carta", ...; the empty key is "Área completa".
std::string paperLabel(const std::string& key);

// Whether a value of the device's "source" option scans from a feeder.
bool isFeederSource(const std::string& source);
// Whether it scans both sides of each sheet.
bool isDuplexSource(const std::string& source);

} // namespace dsm
