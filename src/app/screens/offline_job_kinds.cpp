/*
 * Builds the two descriptions that make the shared offline job controller behave as upscaling or
 * as interpolation. Each pairs the user-visible texts with a factory for the matching service,
 * which the controller calls when it first needs one.
 */
#include "screens/offline_job_kinds.h"

#include "core/ai_super_resolution_service.h"
#include "core/experimental_interpolation_service.h"
#include "screens/screen_context.h"

namespace tarn {

OfflineJobKind aiSuperResolutionJob(ScreenContext &context)
{
    // The values fill the struct by position, and the nine texts share one type, so a swapped pair
    // would still compile and show the wrong message. The suffix starts with a space because it is
    // joined directly to the title: "Film" becomes "Film · AI 2x".
    return OfflineJobKind{QStringLiteral("AI 超分"),
                          QStringLiteral("直播流或未知时长媒体暂不支持 AI 超分预处理"),
                          QStringLiteral("正在准备 Real-ESRGAN..."),
                          QStringLiteral("AI 超分处理完成"),
                          QStringLiteral(" · AI 2x"),
                          QStringLiteral("AI 超分处理已取消"),
                          QStringLiteral("AI 超分处理失败："),
                          QStringLiteral("AI 超分文件无法播放，已恢复原视频。"),
                          QStringLiteral("实验性插帧正在处理，请等待完成或先取消"),
                          [&context]() -> std::unique_ptr<OfflineJobService> {
                              // Runs later than this function, through a captured reference, so
                              // the context must outlive the returned description.
                              return std::make_unique<AiSuperResolutionService>(context.toolFinder(),
                                                                                context.tempDir());
                          }};
}

OfflineJobKind experimentalInterpolationJob(ScreenContext &context)
{
    // The last text names the other job, since it is shown when that one is running.
    return OfflineJobKind{QStringLiteral("实验性插帧"),
                          QStringLiteral("直播流或未知时长媒体暂不支持实验性插帧预处理"),
                          QStringLiteral("正在准备 FFmpeg 插帧任务..."),
                          QStringLiteral("插帧处理完成"),
                          QStringLiteral(" · 实验插帧"),
                          QStringLiteral("实验性插帧处理已取消"),
                          QStringLiteral("实验性插帧处理失败："),
                          QStringLiteral("实验性插帧文件无法播放，已恢复原视频。"),
                          QStringLiteral("AI 超分正在处理，请等待完成或先取消"),
                          [&context]() -> std::unique_ptr<OfflineJobService> {
                              return std::make_unique<ExperimentalInterpolationService>(context.toolFinder(),
                                                                                        context.tempDir());
                          }};
}

} // namespace tarn
