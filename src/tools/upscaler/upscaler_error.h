#pragma once

#include "common/errors.h"

namespace tarn::upscaler {

/// A failure the upscaler reports as its one-line message before it exits with a non-zero code.
class UpscalerError : public TarnException
{
public:
    using TarnException::TarnException;
};

} // namespace tarn::upscaler
