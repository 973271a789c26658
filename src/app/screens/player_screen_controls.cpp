// Texts of the controls bar.
#include "screens/player_screen_state.h"

#include <cmath>

namespace tarn {

QString PlayerScreenState::rateLabel(double rate)
{
    static const QString times = QStringLiteral("×");
    if (std::isfinite(rate) && rate == std::floor(rate))
        return QString::number(rate, 'f', 1) + times;
    // Two decimals less one trailing zero: 1.25 stays "1.25", while 1.5 is formatted as "1.50" and
    // shortened to "1.5".
    QString text = QString::number(rate, 'f', 2);
    if (text.endsWith(u'0'))
        text.chop(1);
    return text + times;
}

} // namespace tarn
