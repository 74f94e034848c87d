// Which web pages may open a session: the machine's policy first, then the
// user's own list, which can narrow the policy but never widen it.
#pragma once

#include "app/core/endpoint/web_origin.h"
#include "app/core/settings/origin_setting.h"

#include <string>

namespace app {

struct OriginRule
{
    endpoint::OriginList allowed;
    // Why no page may open a session, for the window; "" when all is well.
    std::string problem;
};

// A place that exists but cannot be read allows no origin: a policy nobody can
// read must not fall back to letting every site in.
OriginRule originRule(const settings::OriginSetting& machine, const settings::OriginSetting& user);

} // namespace app
