// SPDX-License-Identifier: MIT
#include "plant/deadband.h"

#include <cmath>

namespace vidid::cli::plant {

bool Deadband::Report(const Value &value) {
    bool news = !last_ || last_->kind != value.kind;
    if (!news && value.kind == Value::Kind::kNumber) {
        const double moved = std::fabs(value.number - last_->number);
        news = band_ ? moved > *band_ : moved > 0;
    } else if (!news) {
        news = value.text != last_->text;
    }
    if (news) last_ = value;
    return news;
}

}  // namespace vidid::cli::plant
