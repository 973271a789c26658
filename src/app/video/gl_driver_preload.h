#pragma once

namespace tarn {

/// Opens Mesa's OpenGL driver ahead of the first OpenGL context, with the driver's own libraries
/// looked up first for its symbols. The context made afterwards finds the driver loaded. Does
/// nothing where there is no Mesa driver (another vendor's OpenGL) or on other systems.
void preloadOpenGlDriver();

} // namespace tarn
