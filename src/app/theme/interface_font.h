#pragma once

#include <QString>

namespace tarn {

/// The system family the interface font is cut from, and that draws every character it lacks.
inline constexpr auto kSystemInterfaceFamily = "Noto Sans CJK SC";

/// The family the interface draws its texts in. The first call registers the interface font built
/// into the player (the glyphs of its own texts, cut from the system family at build time) and
/// puts the full system family behind it for any other character; it needs the application object.
/// Where the built-in font cannot be registered the system family itself is used, with the same look.
QString interfaceFontFamily();

} // namespace tarn
