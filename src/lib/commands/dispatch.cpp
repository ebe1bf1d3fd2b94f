/*
 * Maps each command name to its argument keys and one body through a static table.
 * command_invoke_handler finds the entry, builds Args limited to the declared keys, and then takes
 * one of two paths. An at-once body runs on the calling thread; a task body is spawned detached on
 * the task pool, where run_task_command awaits it and then resolves. Bodies read keys through
 * VORLIN_ARG, which turns a refused read into a failure answer. Results become Answers through
 * answer_void or answer_value, using the JSON writers. Exceptions on either path become failure
 * answers, so the resolver is still called.
 */
#include "lib/commands/dispatch.hpp"

#include <boost/asio/detached.hpp>

#include <array>
#include <span>
#include <exception>
#include <utility>

#include "lib/commands/delete_cache.hpp"
#include "lib/commands/image_command.hpp"
#include "lib/ffmpeg/compress_video.hpp"
#include "lib/ffmpeg/video_info.hpp"
#include "lib/ffmpeg/video_thumbnail.hpp"
#include "lib/fs/file_services.hpp"
#include "lib/runtime/runtime.hpp"
#include "lib/sys/gpu/detection.hpp"

namespace vorlin::commands {

namespace {

namespace asio = runtime::asio;
using runtime::Task;

// Success passes the body's JSON text through unchanged; failure wraps the error text as a JSON
// string value.
Answer success(std::string json) { return Answer{true, std::move(json)}; }
Answer failure(std::string_view error_text) { return Answer{false, error_text_to_json_value(error_text)}; }

// A void success answers kNullJson as its text.
Answer answer_void(const Result<void>& r) { return r ? success(std::string(kNullJson)) : failure(r.error()); }

template <class T, class Writer>
Answer answer_value(const Result<T>& r, Writer write) {
  // The writer runs only on success, turning the held record into JSON text, for example
  // video_info_to_json.
  return r ? success(write(*r)) : failure(r.error());
}

// Reads one key or ends the command with its refusal.
#define VORLIN_ARG(var, expr)                       \
  auto var##_r = (expr);                            \
  if (!var##_r) co_return failure(var##_r.error()); \
  auto var = std::move(*var##_r)

// The same as VORLIN_ARG with a plain return, for the at-once body. Both declare `var##_r`, so
// each variable name may appear only once per scope.
#define VORLIN_ARG_SYNC(var, expr)               \
  auto var##_r = (expr);                         \
  if (!var##_r) return failure(var##_r.error()); \
  auto var = std::move(*var##_r)

// ---- the command entry points -------------------------------------------

Task<Answer> run_move_file(app::AppHandlePtr, const Args& args) {
  VORLIN_ARG(from, args.text("from"));
  // Keys are read in order: when "from" is refused, "to" is never read.
  VORLIN_ARG(to, args.text("to"));
  auto moving = fs::move_file(std::move(from), std::move(to));
  Result<void> moved = co_await std::move(moving);
  co_return answer_void(moved);
}

Task<Answer> run_delete_file(app::AppHandlePtr, const Args& args) {
  VORLIN_ARG(path, args.text("path"));
  auto deleting = fs::delete_file(std::move(path));
  Result<void> deleted = co_await std::move(deleting);
  co_return answer_void(deleted);
}

Task<Answer> run_delete_cache(app::AppHandlePtr app, const Args&) {
  auto clearing = delete_cache(std::move(app));
  Result<void> cleared = co_await std::move(clearing);
  co_return answer_void(cleared);
}

// The outer task of compress_video: reads the request, drives the job to
// its end and answers with its outcome.
Task<Answer> handle_compress_video(app::AppHandlePtr app, const Args& args) {
  // A refused request ends the call before any encoding starts.
  VORLIN_ARG(request, read_compress_video_request(args));
  auto job = ffmpeg::compress_video(std::move(app), std::move(request));
  Result<VideoCompressionResult> done = co_await std::move(job);
  co_return answer_value(done, video_compression_result_to_json);
}

Task<Answer> run_get_video_info(app::AppHandlePtr app, const Args& args) {
  VORLIN_ARG(video_path, args.text("videoPath"));
  auto reading = ffmpeg::get_video_info(std::move(app), std::move(video_path));
  Result<VideoInfo> info = co_await std::move(reading);
  co_return answer_value(info, video_info_to_json);
}

Task<Answer> run_generate_video_thumbnail(app::AppHandlePtr app, const Args& args) {
  VORLIN_ARG(video_path, args.text("videoPath"));
  auto making = ffmpeg::generate_video_thumbnail(std::move(app), std::move(video_path));
  Result<VideoThumbnail> thumbnail = co_await std::move(making);
  co_return answer_value(thumbnail, video_thumbnail_to_json);
}

Task<Answer> run_compress_image(app::AppHandlePtr app, const Args& args) {
  VORLIN_ARG(request, read_compress_image_request(args));
  // compress_image has no await; it runs to its end on the pool thread that runs this coroutine.
  co_return answer_value(compress_image(app, std::move(request)), image_compression_result_to_json);
}

Task<Answer> run_get_image_dimension(app::AppHandlePtr, const Args& args) {
  VORLIN_ARG(image_path, args.text("imagePath"));
  co_return answer_value(get_image_dimension(std::move(image_path)), image_dimensions_to_json);
}

Task<Answer> run_create_directory(app::AppHandlePtr, const Args& args) {
  VORLIN_ARG(path, args.text("path"));
  auto making = fs::create_directory(std::move(path));
  Result<void> made = co_await std::move(making);
  co_return answer_void(made);
}

Task<Answer> run_get_file_metadata(app::AppHandlePtr, const Args& args) {
  VORLIN_ARG(file_path, args.text("filePath"));
  co_return answer_value(fs::get_file_metadata(std::move(file_path)), file_metadata_to_json);
}

Task<Answer> run_get_available_video_encoders(app::AppHandlePtr app, const Args&) {
  // Always a success: an empty encoder list is answered as "[]".
  co_return success(encoder_list_to_json(gpu::get_available_video_encoders(app)));
}

// The table's only at-once body; it runs on the thread that delivered the call.
Answer run_show_item_in_file_manager(const Args& args) {
  VORLIN_ARG_SYNC(path, args.text("path"));
  return answer_void(fs::show_item_in_file_manager(std::move(path)));
}

#undef VORLIN_ARG
#undef VORLIN_ARG_SYNC

// ---- the table -----------------------------------------------------------

using TaskBody = Task<Answer> (*)(app::AppHandlePtr, const Args&);
using AtOnceBody = Answer (*)(const Args&);

// In the table, each entry sets exactly one of `task` and `at_once`. The handler tests `at_once`
// first and otherwise uses `task`.
struct Entry {
  std::string_view name;
  // Every argument key the command reads; reading another is refused.
  std::span<const std::string_view> keys;
  TaskBody task = nullptr;       // runs on the task pool
  AtOnceBody at_once = nullptr;  // runs on the delivering thread
};

// The key arrays have static storage, so the spans stored in Entry and returned by command_keys
// stay valid for the whole program. kPathKey is shared by three commands.
constexpr std::string_view kPathKey[] = {"path"};
constexpr std::string_view kMoveFileKeys[] = {"from", "to"};
constexpr std::string_view kVideoPathKey[] = {"videoPath"};
constexpr std::string_view kImagePathKey[] = {"imagePath"};
constexpr std::string_view kFilePathKey[] = {"filePath"};
constexpr std::string_view kCompressVideoKeys[] = {"videoPath", "convertToExtension", "presetName", "preferredEncoder",
                                                   "videoId",   "shouldMuteVideo",    "quality",    "dimensions",
                                                   "fps",       "transformsHistory"};
constexpr std::string_view kCompressImageKeys[] = {"imagePath", "convertToExtension", "quality", "dimensions"};
// An empty span: used both by commands that read no key and as command_keys' answer for an unknown
// name.
constexpr std::span<const std::string_view> kNoKeys;

// In the order of the command table the page relies on.
const std::array kCommands = {
    Entry{"move_file", kMoveFileKeys, run_move_file},
    Entry{"delete_file", kPathKey, run_delete_file},
    Entry{"delete_cache", kNoKeys, run_delete_cache},
    Entry{"compress_video", kCompressVideoKeys, handle_compress_video},
    Entry{"get_video_info", kVideoPathKey, run_get_video_info},
    Entry{"compress_image", kCompressImageKeys, run_compress_image},
    Entry{"create_directory", kPathKey, run_create_directory},
    Entry{"get_file_metadata", kFilePathKey, run_get_file_metadata},
    Entry{"get_image_dimension", kImagePathKey, run_get_image_dimension},
    Entry{"generate_video_thumbnail", kVideoPathKey, run_generate_video_thumbnail},
    Entry{"show_item_in_file_manager", kPathKey, nullptr, run_show_item_in_file_manager},
    Entry{"get_available_video_encoders", kNoKeys, run_get_available_video_encoders},
};

// Linear scan over the twelve entries; the returned pointer points into the static table.
const Entry* find_command(std::string_view name) {
  // Exact, case-sensitive: no trimming, no aliases.
  for (const auto& e : kCommands)
    if (e.name == name) return &e;
  // Null means the name is not a command.
  return nullptr;
}

// The whole call lives in this coroutine's frame until it has answered.
Task<void> run_task_command(TaskBody body, app::AppHandlePtr app, Args args, Resolver resolve) {
  // Default-constructed as not ok; every path below overwrites it before resolving.
  Answer answer;
  try {
    // The body keeps a const reference to `args`. That reference stays valid across suspensions
    // only because this coroutine took Args by value into its own frame.
    auto running = body(std::move(app), args);
    answer = co_await std::move(running);
  } catch (const std::exception& e) {
    // A body that throws has broken its own contract; still answer the
    // call, so the page's promise does not wait forever.
    answer = failure(e.what());
  } catch (...) {
    answer = failure("unknown error");
  }
  // Reached once on every path, normal or thrown, so the call is resolved exactly once here.
  resolve(std::move(answer));
}

}  // namespace

// For example, "foo" gives "Command foo not found".
std::string command_not_found_text(std::string_view name) {
  std::string s = "Command ";
  s += name;
  s += " not found";
  return s;
}

bool command_invoke_handler(const app::AppHandlePtr& app, Invocation& inv) {
  // The lookup happens before anything is moved out of `inv`, so returning false leaves its name,
  // args and resolver intact for the caller.
  const Entry* entry = find_command(inv.name);
  if (!entry) return false;

  // From here on, `inv` no longer holds the payload or the parse error.
  Args args(inv.name, std::move(inv.args.payload), std::move(inv.args.parse_error));
  args.declare_keys(entry->keys);
  // Moved out so that either path owns the resolver and `inv` no longer holds it.
  Resolver resolve = std::move(inv.resolve);

  if (entry->at_once) {
    Answer answer;
    try {
      answer = entry->at_once(args);
    } catch (const std::exception& e) {
      answer = failure(e.what());
    } catch (...) {
      answer = failure("unknown error");
    }
    // Resolved before returning, so the caller's true means the call is already answered.
    resolve(std::move(answer));
    return true;
  }

  // Args and the resolver move into the coroutine frame. The handler returns at once; `detached`
  // drops the completion, and run_task_command catches body exceptions itself.
  asio::co_spawn(runtime::task_pool(), run_task_command(entry->task, app, std::move(args), std::move(resolve)),
                 asio::detached);
  // True here means started, not finished.
  return true;
}

void invoke_command(const app::AppHandlePtr& app, std::string name, std::string_view args_json, Resolver resolve) {
  Invocation inv{std::move(name), parse_args_text(args_json), std::move(resolve)};
  // After a false return, inv.name and inv.resolve are still intact for the failure answer.
  if (!command_invoke_handler(app, inv)) inv.resolve(failure(command_not_found_text(inv.name)));
}

std::span<const std::string_view> command_keys(std::string_view name) {
  const Entry* entry = find_command(name);
  // A span over static storage, empty for unknown names.
  return entry ? entry->keys : kNoKeys;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  // The views point at the table's string literals, so they stay valid after the vector is
  // returned.
  for (const auto& e : kCommands) names.push_back(e.name);
  return names;
}

}  // namespace vorlin::commands
