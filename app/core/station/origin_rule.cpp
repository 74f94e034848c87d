/*
 * Folds the machine's and the user's origin settings into one rule: an unreadable setting yields a
 * list that admits nobody plus a message, otherwise both lists are combined and the message stays
 * empty.
 */
#include "app/core/station/origin_rule.h"

namespace app {
namespace {

using State = settings::OriginSetting::State;

endpoint::OriginList listOf(const settings::OriginSetting& setting)
{
    // Only Set reads the text; Unreadable never arrives here, because originRule has returned by
    // then.
    return setting.state == State::Set ? endpoint::OriginList(setting.text)
                                       : endpoint::OriginList();
}

} // namespace

OriginRule originRule(const settings::OriginSetting& machine, const settings::OriginSetting& user)
{
    if (machine.state == State::Unreadable)
        return {endpoint::OriginList::none(),
                "No se puede leer la directiva de orígenes web de este equipo (" + machine.where +
                    "): ninguna página web puede abrir una sesión de escaneo."};
    if (user.state == State::Unreadable)
        return {endpoint::OriginList::none(),
                "No se puede leer el archivo de configuración (" + user.where +
                    "): ninguna página web puede abrir una sesión de escaneo."};
    return {listOf(machine).narrowedBy(listOf(user)), {}};
}

} // namespace app
