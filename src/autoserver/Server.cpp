/*
 * Decodes each request payload, dispatches it by operation, and encodes the answer. Create adds an
 * application or save-options object. Call and Put look an object up by handle and match the
 * member name in any case. Release drops an object and sends no answer. Every object lives in
 * objects_ under a handle taken from next_, so a closed document keeps its entry until it is
 * released. Options set by Put on a save-options object become engine settings only when a
 * document's SaveAs is given that object.
 */
#include "Server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace automation {

namespace {

// An answer with an error number and message, its result left at Value's default.
Answer Failed(uint32_t error, std::string message) {
    Answer answer;
    answer.error = error;
    answer.message = std::move(message);
    return answer;
}

// Error and message stay at Answer's defaults; the result defaults to an empty Value for members
// that return nothing.
Answer Served(Value result = Value()) {
    Answer answer;
    answer.result = std::move(result);
    return answer;
}

// Members are found by name whatever their case, as late binding does.
bool Named(const std::string& name, std::string_view member) {
    // Lengths are compared first so std::equal never reads past member. Each char goes through
    // unsigned char because tolower of a negative char is undefined. For example, "saveas" matches
    // "SaveAs" but "Save" does not.
    return name.size() == member.size() &&
           std::equal(name.begin(), name.end(), member.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Words for the mismatch messages; the return after the switch covers a Type value outside the
// listed cases.
const char* TypeName(Type type) {
    switch (type) {
        case Type::Empty:
            return "nothing";
        case Type::String:
            return "a string";
        case Type::Boolean:
            return "a Boolean";
        case Type::Integer16:
            return "an integer";
        case Type::Object:
            return "an object";
    }
    return "an unknown type";
}

// Checks the arguments' number and types; the failure answer when they do not fit.
bool Fits(const Request& request, std::initializer_list<Type> types, Answer& failure) {
    // The count is checked first so the loop below may index arguments by position in types. For
    // example, SaveAs with three arguments answers 450 with "SaveAs takes 4 argument(s), not 3.".
    if (request.arguments.size() != types.size()) {
        failure = Failed(kWrongArguments, request.name + " takes " + std::to_string(types.size()) +
                                              " argument(s), not " +
                                              std::to_string(request.arguments.size()) + ".");
        return false;
    }
    size_t i = 0;
    // The first argument out of place decides the message, numbered from 1. A Boolean given to
    // Open gives "Argument 1 of Open must be a string, not a Boolean.".
    for (const Type type : types) {
        if (request.arguments[i].type != type) {
            failure =
                Failed(kTypeMismatch, "Argument " + std::to_string(i + 1) + " of " + request.name +
                                          " must be " + TypeName(type) + ", not " +
                                          TypeName(request.arguments[i].type) + ".");
            return false;
        }
        ++i;
    }
    return true;
}

// More threads than any machine this runs on has processors.
constexpr int16_t kMostThreads = 1024;

// The description every late-bound client gives error 7.
constexpr char kOutOfMemoryText[] = "Out of memory";

// A path is handed on to the system as a C string, which ends at the first
// NUL: a path that holds one would quietly name another file.
bool HoldsNul(const std::string& path, const char* what, Answer& failure) {
    if (path.find('\0') == std::string::npos) {
        return false;
    }
    failure = Failed(kBadFileName,
                     std::string(what) + " holds a NUL character, which no file name can hold.");
    return true;
}

// Creating a thread fails like an allocation when the memory limit leaves
// no room for its stack.
bool OutOfMemory(const std::system_error& error) {
    return error.code() == std::errc::not_enough_memory ||
           error.code() == std::errc::resource_unavailable_try_again;
}

}  // namespace

engine::JpegOptions JpegSettings(const SaveOptions& options) {
    engine::JpegOptions settings;
    // Level 8, the default, gives 45 + 40 = 85; level 1 gives 50 and level 10 gives 95.
    settings.quality =
        options.jpegQuality > 0 ? options.jpegQuality : std::min(100, 45 + 5 * options.quality);
    // With subsampling 0 the quality decides: 85 keeps full colour resolution and 75 subsamples.
    // 444 turns subsampling off and 420 turns it on.
    settings.subsample =
        options.subsampling == 0 ? settings.quality < 80 : options.subsampling == 420;
    settings.embedSrgbProfile = options.embedColorProfile;
    // Any render value other than 1 or 2 falls to Auto; put lets only 0 to 2 through.
    settings.render = options.render == 1   ? engine::Render::Composite
                      : options.render == 2 ? engine::Render::Layers
                                            : engine::Render::Auto;
    settings.keepMetadata = options.keepMetadata;
    settings.documentColors = options.documentColors;
    settings.threads = options.threads;
    return settings;
}

// A payload that does not decode answers 440 without touching any object. Release is the one
// operation with no answer: the empty string tells the caller to send nothing, and erasing an
// unknown handle does nothing.
std::string Server::serve(std::string_view payload, bool& quit) {
    Request request;
    if (!DecodeRequest(payload, request)) {
        return EncodeAnswer(kMalformed, Value(), "The request is malformed.");
    }
    if (request.op == Op::Release) {
        objects_.erase(request.object);
        return {};
    }
    const Answer answer = handle(request, quit);
    return EncodeAnswer(answer.error, answer.result, answer.message);
}

// Handles start at 1 and each new object takes the next one, so a released handle is not given to
// the objects that follow.
uint32_t Server::add(Object object) {
    const uint32_t handle = next_++;
    objects_.emplace(handle, std::move(object));
    return handle;
}

// Call and Put need a live handle, or they answer 424. Release never reaches here because serve
// handles it first, so its case falls through to the malformed answer.
Answer Server::handle(const Request& request, bool& quit) {
    switch (request.op) {
        case Op::Hello:
            return Served(Value::String(std::string(kGreeting)));
        case Op::Create:
            return create(request.name);
        case Op::Call:
        case Op::Put: {
            const auto found = objects_.find(request.object);
            if (found == objects_.end()) {
                return Failed(kObjectRequired,
                              "There is no object " + std::to_string(request.object) + ".");
            }
            return request.op == Op::Call ? call(found->second, request, quit)
                                          : put(found->second, request);
        }
        case Op::Release:
            break;
    }
    return Failed(kMalformed, "The request is malformed.");
}

// Both objects start with no document and default SaveOptions: quality level 8, metadata kept,
// render 0.
Answer Server::create(const std::string& progId) {
    if (Named(progId, "Photoshop.Application")) {
        return Served(Value::Object(add(Object{Object::Kind::Application, nullptr, {}})));
    }
    if (Named(progId, "Photoshop.JPEGSaveOptions")) {
        return Served(Value::Object(add(Object{Object::Kind::SaveOptions, nullptr, {}})));
    }
    return Failed(kCannotCreate, "This server makes no object named " + progId + ".");
}

// Members are tried in turn by the object's kind and the name. A name that no branch takes, or a
// member asked of the wrong kind of object, answers 438.
Answer Server::call(Object& object, const Request& request, bool& quit) {
    Answer failure;
    if (object.kind == Object::Kind::Application && Named(request.name, "Open")) {
        if (!Fits(request, {Type::String}, failure)) {
            return failure;
        }
        // This is checked after Fits, so the argument is known to be a string.
        if (HoldsNul(request.arguments[0].text, "The path to open", failure)) {
            return failure;
        }
        // Each failure becomes an error number a client can act on: format errors give 321 and
        // exhausted memory gives 7 with the fixed text. std::system_error is caught before
        // std::exception because it derives from it and would otherwise never be reached.
        try {
            auto document = engine::OpenDocument(request.arguments[0].text);
            return Served(
                Value::Object(add(Object{Object::Kind::Document, std::move(document), {}})));
        } catch (const engine::FormatError& error) {
            return Failed(kInvalidFileFormat, error.message);
        } catch (const std::bad_alloc&) {
            return Failed(kOutOfMemory, kOutOfMemoryText);
        } catch (const std::system_error& error) {
            return Failed(OutOfMemory(error) ? kOutOfMemory : kInvalidFileFormat,
                          OutOfMemory(error) ? kOutOfMemoryText : error.what());
        } catch (const std::exception& error) {
            return Failed(kInvalidFileFormat, error.what());
        }
    }
    if (object.kind == Object::Kind::Application && Named(request.name, "quit")) {
        if (!Fits(request, {}, failure)) {
            return failure;
        }
        // The answer is still sent; the caller reads quit after serve returns.
        quit = true;
        return Served();
    }
    if (object.kind == Object::Kind::Document && Named(request.name, "SaveAs")) {
        if (!Fits(request, {Type::String, Type::Object, Type::Boolean, Type::Integer16}, failure)) {
            return failure;
        }
        // Argument 2 arrives as a handle. It must name a live save-options object, not just any
        // object, or the answer is 13.
        const auto options = objects_.find(request.arguments[1].object);
        if (options == objects_.end() || options->second.kind != Object::Kind::SaveOptions) {
            return Failed(kTypeMismatch, "Argument 2 of SaveAs must be JPEG save options.");
        }
        // A closed document keeps its handle until it is released, so SaveAs, and Describe below,
        // must check the pointer.
        if (!object.document) {
            return Failed(kInvalidArgument, "The document is closed.");
        }
        if (HoldsNul(request.arguments[0].text, "The path to save as", failure) ||
            HoldsNul(request.scratch, "The temporary path", failure)) {
            return failure;
        }
        engine::JpegOptions settings = JpegSettings(options->second.options);
        // The scratch path travels in the request beside the arguments and reaches the engine as
        // its temporary file.
        settings.temporaryPath = request.scratch;
        // Rows are counted against the document's height, so each note reads as rows written out
        // of rows in all. Without a progress callback, rowWritten is left unset.
        if (progress) {
            const uint32_t rows = object.document->height;
            settings.rowWritten = [this, rows](uint32_t written) { progress(written, rows); };
        }
        engine::WrittenJpeg written;
        // The constructor tells the writing callback the temporary path before the save. The
        // destructor tells it "" on every way out below, each catch included, so the path is never
        // left standing after the save.
        struct Writing {
            const std::function<void(const std::string&)>& tell;
            Writing(const std::function<void(const std::string&)>& told, const std::string& path)
                : tell(told) {
                if (tell) {
                    tell(path);
                }
            }
            ~Writing() {
                if (tell) {
                    tell(std::string());
                }
            }
        } writingNow(writing, request.scratch);
        try {
            written = engine::WriteJpeg(*object.document, request.arguments[0].text, settings);
        } catch (const engine::FormatError& error) {
            return Failed(kInvalidFileFormat, error.message);
        } catch (const engine::WriteFailure& failed) {
            // ENOSPC or EDQUOT, a full disk or quota, answers disk full; any other write error is
            // a file access error.
            return Failed(
                failed.error == ENOSPC || failed.error == EDQUOT ? kDiskFull : kFileAccess,
                failed.message);
        } catch (const std::bad_alloc&) {
            return Failed(kOutOfMemory, kOutOfMemoryText);
        } catch (const std::system_error& error) {
            return Failed(OutOfMemory(error) ? kOutOfMemory : kFileAccess,
                          OutOfMemory(error) ? kOutOfMemoryText : error.what());
        } catch (const std::exception& error) {
            return Failed(kFileAccess, error.what());
        }
        // The answer follows what the engine reports it wrote, not the option that was asked for.
        return Served(Value::String(written.documentColors ? "document" : "srgb"));
    }
    if (object.kind == Object::Kind::Document && Named(request.name, "Describe")) {
        // What a batch reports of each file: "width height mode depth source",
        // the source being where an automatic save takes the picture from.
        if (!Fits(request, {}, failure)) {
            return failure;
        }
        if (!object.document) {
            return Failed(kInvalidArgument, "The document is closed.");
        }
        const engine::PsdDocument& document = *object.document;
        // A width of 1920, a height of 1080, depth 8 and a real composite give "1920 1080 <mode> 8
        // composite".
        return Served(Value::String(
            std::to_string(document.width) + " " + std::to_string(document.height) + " " +
            engine::ModeName(document.mode) + " " + std::to_string(document.depth) +
            (document.hasRealComposite ? " composite" : " layers")));
    }
    if (object.kind == Object::Kind::Document && Named(request.name, "Close")) {
        if (!Fits(request, {}, failure)) {
            return failure;
        }
        // This frees the document but keeps the object under its handle; only Release removes the
        // entry.
        object.document.reset();
        return Served();
    }
    return Failed(kNoSuchMember, "The object has no method named " + request.name + ".");
}

// Only save-options objects take properties. Each setter checks the type before the range, so a
// wrong type answers 13, a bad value answers 5, and the option is left as it was.
Answer Server::put(Object& object, const Request& request) {
    Answer failure;
    if (object.kind != Object::Kind::SaveOptions) {
        return Failed(kNoSuchMember, "The object has no property named " + request.name + ".");
    }
    SaveOptions& options = object.options;
    // The three Boolean properties share one path through a pointer to the field they set; nullptr
    // means the name is none of them.
    bool* const flag = Named(request.name, "EmbedColorProfile") ? &options.embedColorProfile
                       : Named(request.name, "KeepMetadata")    ? &options.keepMetadata
                       : Named(request.name, "DocumentColors")  ? &options.documentColors
                                                                : nullptr;
    if (flag != nullptr) {
        if (!Fits(request, {Type::Boolean}, failure)) {
            return failure;
        }
        *flag = request.arguments[0].flag;
        return Served();
    }
    if (Named(request.name, "Render")) {
        if (!Fits(request, {Type::Integer16}, failure)) {
            return failure;
        }
        const int16_t value = request.arguments[0].number;
        if (value < 0 || value > 2) {
            return Failed(kInvalidArgument,
                          "The render choice is 0 (automatic), 1 (composite) or 2 (layers).");
        }
        options.render = value;
        return Served();
    }
    if (Named(request.name, "Threads")) {
        if (!Fits(request, {Type::Integer16}, failure)) {
            return failure;
        }
        const int16_t value = request.arguments[0].number;
        // The value runs from 0, meaning one thread a processor, to 1024.
        if (value < 0 || value > kMostThreads) {
            return Failed(kInvalidArgument, "The threads are 0 (one a processor) to " +
                                                std::to_string(kMostThreads) + ".");
        }
        options.threads = value;
        return Served();
    }
    if (Named(request.name, "JpegQuality") || Named(request.name, "Subsampling")) {
        if (!Fits(request, {Type::Integer16}, failure)) {
            return failure;
        }
        const int16_t value = request.arguments[0].number;
        if (Named(request.name, "JpegQuality")) {
            if (value < 1 || value > 100) {
                return Failed(kInvalidArgument, "The JPEG quality is 1 to 100.");
            }
            options.jpegQuality = value;
        } else {
            // These are the three values JpegSettings reads: 0 decides by quality, 444 never
            // subsamples and 420 always does.
            if (value != 0 && value != 444 && value != 420) {
                return Failed(kInvalidArgument, "The subsampling is 0 (by quality), 444 or 420.");
            }
            options.subsampling = value;
        }
        return Served();
    }
    // FormatOptions and Matte accept only 1 and store nothing. Quality stores the level 1 to 10,
    // which JpegSettings turns into JPEG quality 50 to 95.
    const bool format = Named(request.name, "FormatOptions");
    const bool matte = Named(request.name, "Matte");
    const bool quality = Named(request.name, "Quality");
    if (!format && !matte && !quality) {
        return Failed(kNoSuchMember, "The object has no property named " + request.name + ".");
    }
    if (!Fits(request, {Type::Integer16}, failure)) {
        return failure;
    }
    const int16_t value = request.arguments[0].number;
    if (format && value != 1) {
        return Failed(kInvalidArgument, "Only the standard baseline format (1) is written.");
    }
    if (matte && value != 1) {
        return Failed(kInvalidArgument, "Only no matte (1) is offered.");
    }
    if (quality) {
        if (value < 1 || value > 10) {
            return Failed(kInvalidArgument, "The quality is 1 to 10.");
        }
        options.quality = value;
    }
    return Served();
}

}  // namespace automation
