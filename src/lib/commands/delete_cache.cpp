/*
 * Resolves the cache folder from the ffmpeg context and sweeps it with a maximum age of zero,
 * answering the first error either step returns.
 */
#include "lib/commands/delete_cache.hpp"

#include "lib/ffmpeg/context.hpp"
#include "lib/fs/cache_sweep.hpp"

namespace vorlin::commands {

runtime::Task<Result<void>> delete_cache(app::AppHandlePtr app) {
  auto context = ffmpeg::prepare_ffmpeg_context(app);
  // When the context fails, nothing is swept.
  if (!context) co_return err(std::move(context).error());
  const std::string folder = ffmpeg::assets_dir_string(*context);
  // Maximum age 0: everything created before this moment goes.
  auto sweeping = fs::delete_stale_files(folder, 0);
  auto swept = co_await std::move(sweeping);
  if (!swept) co_return err(std::move(swept).error());
  co_return Result<void>();
}

}  // namespace vorlin::commands
