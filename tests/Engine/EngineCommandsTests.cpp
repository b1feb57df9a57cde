// orvane render / play, through the built executable.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Models/ModelManifest.h"
#include "Support/ChildProcess.h"
#include "Support/SoundFiles.h"
#include "Support/TestSupport.h"

// Runs the orvane program as a child process and judges it by what a user or a script gets from
// it: exit status, JSON or plain text, and the files it leaves. Each run has a temporary folder as
// its MAGENTA_HOME, so models installed there for the user play no part. Cases that need generated
// audio look for an exported model in the build folder and fail when there is none, so a missing
// export is noticed. The two signal cases keep the child in the background and wait for its
// first-chunk line on standard error before they signal it.
extern char** environ;

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The reference models that the build exports, when it has exported them.
struct ReferenceModel {
    fs::path mlxfn;
    fs::path state;
    // Both files are needed to run the model. Empty paths count as absent, so a
    // default-constructed value answers false.
    bool present() const { return fs::is_regular_file(mlxfn) && fs::is_regular_file(state); }
};

// Looks in models/<id> first and then in models itself, and takes the first folder that holds the
// complete pair, for example mrt2_small.mlxfn with mrt2_small_state.safetensors. Half a pair is
// passed over.
ReferenceModel referenceModel(const std::string& id = "mrt2_small") {
    for (const fs::path& dir : {binaryDir() / "models" / id, binaryDir() / "models"}) {
        ReferenceModel m{dir / (id + ".mlxfn"), dir / (id + "_state.safetensors")};
        if (m.present()) return m;
    }
    // Two empty paths, for which present() is false; the callers assert on that before they use
    // the paths.
    return {};
}

// The checkout's stations and assets, with an empty per-user folder (no models in it).
std::vector<std::string> environment(const TempDir& home) {
    // The null sink lets a command play on a machine that has no sound server.
    return {"ORVANE_ROOT=" + sourceDir().string(), "MAGENTA_HOME=" + home.path().string(), "ORVANE_AUDIO_SINK=null"};
}

// The error of a failed command; usage errors exit 2, the others 1.
json errorOf(const CommandResult& r) {
    // Output that is not JSON, or has no error object, throws here and fails the test instead of
    // handing back an empty value.
    const json error = json::parse(r.out).at("error");
    // EXPECT and not ASSERT: a function that returns a value cannot use the ASSERT macros, and the
    // caller can still check the description.
    EXPECT_EQ(r.status, error.at("domain") == "Usage" ? 2 : 1) << r.out;
    return error;
}

TEST(EngineCommands, UsageAndMissingFilesSayWhatIsWrong) {
    TempDir home;
    // The text is a piece of the description that must appear. An id shaped like a path gets the
    // same answer as a misspelt one, and --mlxfn without --state is refused because the two files
    // belong together.
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"render", "--station", "jazz", "--seconds", "3", "--out", (home / "x.wav").string()},
         "orvane model export"},
        {{"render", "--station", "nope", "--seconds", "3", "--out", (home / "x.wav").string()}, "No such station"},
        {{"render", "--station", "../config/stations/jazz", "--seconds", "3", "--out", "x.wav"}, "No such station"},
        {{"render", "--station", "jazz", "--seconds", "0", "--out", "x.wav"}, "--seconds"},
        {{"render", "--station", "jazz", "--seconds", "2", "--out", "x.wav", "--model", "huge"}, "--model"},
        {{"render", "--station", "jazz", "--seconds", "2", "--out", "x.wav", "--mlxfn", "a.mlxfn"}, "--state"},
        {{"play", "--model", "base"}, "Model file not found"},
    };
    for (const Case& c : cases) {
        // Reads the third word of the command, so a row needs at least three words.
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        json error = errorOf(runOrvane(c.args, environment(home)));
        EXPECT_NE(error.at("description").get<std::string>().find(c.text), std::string::npos) << error;
    }
}

// What a user typed and what the tool answered: the exit status and a piece of the answer
// (the help text, or the error's description).
TEST(EngineCommands, CommandLineCasesAnswerAsAUserExpects) {
    TempDir home;
    // Status 0 is help, 1 is a well-formed command that could not be carried out, and 2 is a wrong
    // command line. A row checks one piece of the answer, which is why `play rock` stands here
    // twice.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text;
    } cases[] = {
        {{"play", "--help"}, 0, "Usage: orvane play [ID | --station ID]"},
        {{"render", "-h"}, 0, "Usage: orvane render --station ID"},
        {{"station", "eval", "--help"}, 0, "Usage: orvane station eval FILE"},
        {{"tokenize", "--rvq", "x", "--help"}, 0, "Usage: orvane tokenize"},
        {{"play", "rock"}, 1, "No such station \u201crock\u201d"},
        {{"play", "rock"}, 1, "the stations are: acoustic, ambient, classical, deep-focus, jazz, lofi-hiphop, warm-analog"},
        {{"render", "--station", "rock", "--seconds", "1", "--out", "x.wav"}, 1, "deep-focus, jazz"},
        {{"play", "jazz", "extra"}, 2, "Expected one station, not \u201cextra\u201d as well"},
        {{"play", "jazz", "--station", "ambient"}, 2, "Give the station once"},
        {{"render", "jazz", "--station", "jazz", "--seconds", "1", "--out", "x.wav"}, 2, "Unexpected argument \u201cjazz\u201d"},
        // A bare station id is taken: the command gets as far as the missing model.
        {{"play", "jazz"}, 1, "Model file not found"},
        {{"frobnicate"}, 2, "Unknown command: frobnicate"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& w : c.args) line += w + " ";
        SCOPED_TRACE(line);
        CommandResult r = runOrvane(c.args, environment(home));
        EXPECT_EQ(r.status, c.status) << r.out;
        // Help is plain text and is searched as it is; the other answers must parse as JSON first.
        if (c.status == 0) {
            EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        } else {
            json error = json::parse(r.out).at("error");
            EXPECT_NE(error.at("description").get<std::string>().find(c.text), std::string::npos) << error;
        }
    }
}

// On a terminal an error is one plain line on standard error; --json asks for JSON there too.
TEST(EngineCommands, ErrorsOnATerminalAreOnePlainLine) {
    TempDir home;
    TerminalResult plain = runOrvaneOnTerminal({"play", "rock"}, environment(home));
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out, "");
    // rfind with position 0 can match only at the very start, so this is a test of the prefix.
    EXPECT_EQ(plain.err.rfind("orvane: No such station \u201crock\u201d; the stations are: ", 0), 0u) << plain.err;
    // The list of stations has to fit in the same line: the one line break is the one that ends
    // the message.
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 1) << plain.err;
    EXPECT_EQ(plain.err.find('{'), std::string::npos) << plain.err;

    // With --json the same failure keeps its exit status but moves from standard error to standard
    // output.
    TerminalResult asJson = runOrvaneOnTerminal({"play", "rock", "--json"}, environment(home));
    EXPECT_EQ(asJson.status, 1);
    EXPECT_EQ(asJson.err, "");
    json error = json::parse(asJson.out).at("error");
    EXPECT_EQ(error.at("domain"), "FileSystem");
    EXPECT_NE(error.at("description").get<std::string>().find("\u201crock\u201d"), std::string::npos);
}

// Without a sound server `play` fails at once instead of playing silence; the null sink
// plays only when asked for.
TEST(EngineCommands, PlayWithoutASoundServerFailsUnlessTheNullSinkIsAskedFor) {
    ReferenceModel model = referenceModel();
    ASSERT_TRUE(model.present()) << "the build exported no reference model (the build exports both models)";
    TempDir home;
    // PULSE_SERVER names a socket in the temporary folder that the test does not create. HOME and
    // XDG_RUNTIME_DIR point there too, so the sound client cannot find the user's own server or
    // settings through its default places.
    std::vector<std::string> noServer = {"ORVANE_ROOT=" + sourceDir().string(), "MAGENTA_HOME=" + home.path().string(),
                                         "ORVANE_AUDIO_SINK=pulse", "PULSE_SERVER=unix:" + (home / "none").string(),
                                         "XDG_RUNTIME_DIR=" + home.path().string(), "HOME=" + home.path().string()};
    // The model files are given outright, so that the first run gets past the model and fails at
    // the audio output.
    const std::vector<std::string> args = {"play", "ambient", "--seconds", "2", "--mlxfn", model.mlxfn.string(),
                                           "--state", model.state.string()};
    CommandResult failed = runOrvane(args, noServer);
    EXPECT_EQ(failed.status, 1) << failed.out;
    json error = json::parse(failed.out).at("error");
    EXPECT_EQ(error.at("domain"), "AudioOutputEngine");
    // The message has to name the setting that allows playing without a server.
    EXPECT_NE(error.at("description").get<std::string>().find("ORVANE_AUDIO_SINK=null"), std::string::npos) << error;

    // The arguments are the same as before; only the environment differs, and with the null sink
    // asked for the play succeeds.
    CommandResult played = runOrvane(args, environment(home));
    EXPECT_EQ(played.status, 0) << played.out;
    EXPECT_EQ(json::parse(played.out).at("stopped"), true);
}

// Dimensions that --vector leaves out are neutral (0.5), not 0.
TEST(EngineCommands, OmittedVectorDimensionsAreNeutral) {
    TempDir home;
    const std::string station = (sourceDir() / "config/stations/warm-analog.json").string();
    // Both evaluations fix the time at 12:00, so the dimensions left out are the one difference
    // between them.
    CommandResult partial = runOrvane({"station", "eval", station, "--vector", "energy=1", "--at", "12:00"}, environment(home));
    CommandResult full = runOrvane(
        {"station", "eval", station, "--vector", "focus=0.5,energy=1,warmth=0.5,density=0.5", "--at", "12:00"},
        environment(home));
    ASSERT_EQ(partial.status, 0) << partial.out;
    // The status of the full run needs no check of its own: an error object would not equal the
    // successful answer on the left.
    EXPECT_EQ(json::parse(partial.out), json::parse(full.out));

    ReferenceModel model = referenceModel();
    ASSERT_TRUE(model.present()) << "the build exported no reference model (the build exports both models)";
    // 06:30 lies inside two of the station's gate fades, where the weights move by the minute:
    // both renders take the same fixed time of day, whatever the clock says.
    auto renderWeights = [&](const std::string& vector, const std::string& at) {
        // Both the vector and the time are parameters, so one can be varied while the other stays.
        // The calls share one output file, since the weights in the printed status are all that is
        // compared.
        CommandResult r = runOrvane({"render", "--station", "warm-analog", "--seconds", "2", "--out",
                                     (home / "v.wav").string(), "--mlxfn", model.mlxfn.string(), "--state",
                                     model.state.string(), "--vector", vector, "--at", at},
                                    environment(home));
        EXPECT_EQ(r.status, 0) << r.out;
        return json::parse(r.out).at("status").at("weights");
    };
    const json atDawn = renderWeights("energy=1", "06:30");
    EXPECT_EQ(atDawn, renderWeights("focus=0.5,energy=1,warmth=0.5,density=0.5", "06:30"));
    // Shows that the weights do move with the time of day; otherwise the equality above would say
    // little about the vector.
    EXPECT_NE(atDawn, renderWeights("energy=1", "18:30")) << "render --at sets the time of day the station sees";
}

TEST(EngineCommands, RenderWritesTheRequestedSecondsWithoutUnderruns) {
    ReferenceModel model = referenceModel();
    ASSERT_TRUE(model.present()) << "the build exported no reference model (the build exports both models)";
    TempDir home;
    fs::path out = home / "jazz.wav";
    // The model, its state and the output path are all passed in; the station comes from the
    // checkout's own configuration.
    CommandResult r = runOrvane({"render", "--station", "jazz", "--seconds", "3", "--out", out.string(), "--mlxfn",
                                 model.mlxfn.string(), "--state", model.state.string(), "--manual",
                                 "late_night=1,nothing=1", "--no-harmony"},
                                environment(home));
    ASSERT_EQ(r.status, 0) << r.out;
    json result = json::parse(r.out);
    EXPECT_EQ(result.at("seconds"), 3);
    // A chunk is one second of audio, so three seconds make three chunks.
    EXPECT_EQ(result.at("chunks"), 3);
    EXPECT_EQ(result.at("underrun_frames"), 0);
    EXPECT_GT(result.at("mean_chunk_ms").get<double>(), 0);
    // Holds for any set of timings, so a slow machine does not fail the test.
    EXPECT_GE(result.at("max_chunk_ms").get<double>(), result.at("mean_chunk_ms").get<double>());
    const json& status = result.at("status");
    EXPECT_EQ(status.at("ready"), true);
    EXPECT_EQ(status.at("error"), nullptr);
    EXPECT_EQ(status.at("station"), "jazz");
    EXPECT_EQ(status.at("mode"), "manual");
    EXPECT_EQ(status.at("model"), "mrt2_small");
    // Three seconds of 48 kHz stereo float32 behind a short header.
    std::uintmax_t size = fs::file_size(out);
    // Eight bytes a frame, two channels of four-byte floats, give 1,152,000 bytes for the audio.
    // The upper bound leaves less than 4096 bytes for the header.
    EXPECT_GE(size, 3u * 48000 * 8);
    EXPECT_LT(size, 3u * 48000 * 8 + 4096);
}

// The data bytes a WAV file's header announces, or -1 when it has no data chunk.
std::int64_t wavDataBytes(const std::string& bytes) {
    // Chunks start after the 12 bytes of RIFF, file size and WAVE. The condition makes sure a
    // whole 8-byte chunk header is there before it is read.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        // Copied out because the size may lie at an address that is not aligned for a 32-bit read.
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) return size;
        // Steps over the chunk's header and its content: a 16-byte format chunk at 12 puts the
        // next one at 12 + 8 + 16 = 36.
        at += 8 + size;
    }
    return -1;
}

// A render writes beside its output and replaces it only when done: a render that fails (or
// is refused) leaves the output and every input exactly as they were, and nothing else.
TEST(EngineCommands, ARenderNeverDamagesItsOutputOrItsInputs) {
    ReferenceModel model = referenceModel();
    ASSERT_TRUE(model.present()) << "the build exported no reference model (the build exports both models)";
    TempDir home;
    // A folder of its own, so that whatever a run might put in MAGENTA_HOME does not enter the
    // file count below.
    const fs::path dir = home / "work";
    fs::create_directories(dir);
    // A copy, because one case names this file as the output; a render that did overwrite it would
    // not harm the build's model.
    fs::copy_file(model.state, dir / "state.safetensors");
    writeFile(dir / "existing.wav", "a render the user keeps");
    writeFile(dir / "junk.mlxfn", "not a model");
    // A pipe exists under the output's name but is not a regular file. Nothing reads from it, so a
    // plain open for writing would hang.
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    // Taken before the first run, as the value that the state file must still have after each
    // failure.
    const std::string stateHash = ModelManifest::sha256Of(dir / "state.safetensors");
    auto render = [&](const std::string& out, const fs::path& mlxfn, const std::string& seconds) {
        return runOrvane({"render", "--station", "jazz", "--seconds", seconds, "--out", out, "--mlxfn", mlxfn.string(),
                          "--state", (dir / "state.safetensors").string()},
                         environment(home));
    };
    struct Case {
        std::string out;
        fs::path mlxfn;
        std::string seconds;
        const char* says;
    };
    // The first case fails on the model file, with an output that is otherwise acceptable. The
    // others are refused for the output or the length: an input as output, a pipe, and one second
    // more than the 86400 allowed.
    const Case cases[] = {
        {(dir / "existing.wav").string(), dir / "junk.mlxfn", "3", "not an Orvane step function"},
        {(dir / "state.safetensors").string(), model.mlxfn, "3", "one of the render's inputs"},
        {(dir / "pipe.wav").string(), model.mlxfn, "3", "regular file"},
        {(dir / "existing.wav").string(), model.mlxfn, "86401", "86400"},  // beyond a day
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out + " " + c.seconds);
        json error = errorOf(render(c.out, c.mlxfn, c.seconds));
        EXPECT_NE(error.at("description").get<std::string>().find(c.says), std::string::npos) << error;
        // Checked after each case, including those whose output is another file.
        EXPECT_EQ(readFile(dir / "existing.wav"), "a render the user keeps");
        EXPECT_EQ(ModelManifest::sha256Of(dir / "state.safetensors"), stateHash);
        // The four are the state copy, existing.wav, junk.mlxfn and the pipe. A partial render
        // left beside its output would make five.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4) << "a file was left behind";
    }
    // A render that succeeds replaces the file whole.
    ASSERT_EQ(render((dir / "existing.wav").string(), model.mlxfn, "1").status, 0);
    const std::string wav = readFile(dir / "existing.wav");
    // One second is 48,000 frames of 8 bytes, 384,000 in all, with nothing left of the old text.
    EXPECT_EQ(wavDataBytes(wav), 48'000 * 8);

    // A .flac output is FLAC, written beside and moved into place the same way.
    writeFile(dir / "existing.flac", "another render the user keeps");
    // The same failure as with the WAV output, now for the other format: the old file has to
    // survive it too.
    EXPECT_EQ(errorOf(render((dir / "existing.flac").string(), dir / "junk.mlxfn", "1")).at("domain"), "NativeAudioEngine");
    EXPECT_EQ(readFile(dir / "existing.flac"), "another render the user keeps");
    ASSERT_EQ(render((dir / "existing.flac").string(), model.mlxfn, "1").status, 0);
    const SoundFile flac = readSoundFile(dir / "existing.flac");
    // FLAC stores integer samples, so the audio is kept at 24 bits here and not as floats.
    EXPECT_EQ(flac.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    // Samples are counted over both channels: 96,000 for one second.
    EXPECT_EQ(flac.samples.size(), 2u * 48'000);
}

TEST(EngineCommands, CtrlCEndsARenderWithAValidFileOfWhatWasRendered) {
    ReferenceModel model = referenceModel();
    ASSERT_TRUE(model.present()) << "the build exported no reference model (the build exports both models)";
    TempDir home;
    const fs::path out = home / "long.wav";
    // 11000 seconds is about three hours of audio, within the limit of a day but far too long to
    // be finished before the signal comes.
    ChildProcess render({"render", "--station", "ambient", "--seconds", "11000", "--out", out.string(), "--mlxfn",
                         model.mlxfn.string(), "--state", model.state.string()},
                        environment(home), home / "stdout.txt", home / "stderr.txt");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Waits until a first chunk exists, so there is something to keep. If the line does not come
    // within 120 s the signal is sent all the same, and the checks below report what happened.
    while (readFile(home / "stderr.txt").find("first 1.0s chunk") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    render.signal(SIGINT);
    const int status = render.wait(std::chrono::seconds(120));
    // The process must catch the signal and exit by itself; one killed by SIGINT would not count
    // as exited and could not have finished its file.
    ASSERT_TRUE(WIFEXITED(status)) << status << readFile(home / "stderr.txt");
    // 128 plus 2, the number of SIGINT: the shell's usual status for a command ended by Ctrl-C.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    json result = json::parse(readFile(home / "stdout.txt"));
    EXPECT_EQ(result.at("interrupted"), true);
    const std::string wav = readFile(out);
    // 44 bytes is the size of the plainest WAV header, so a longer file has room for audio.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
    const std::int64_t data = wavDataBytes(wav);
    EXPECT_GT(data, 0) << "the header announces the audio that is there";
    // Whole frames: a cut inside one would leave a remainder.
    EXPECT_EQ(data % 8, 0);
    // The file's size less the announced audio is the offset where the audio begins, 8 bytes after
    // the data mark. An outdated size in the header, or bytes after the audio, would break the
    // equality.
    EXPECT_EQ(wav.size() - static_cast<std::size_t>(data), wav.find("data") + 8) << "the data runs to the end of the file";
    // The reported length is what was written, not the 11000 asked for: 576,000 bytes of audio
    // would be 1.5 seconds.
    EXPECT_DOUBLE_EQ(result.at("seconds").get<double>(), static_cast<double>(data) / (48'000 * 8));
}

// Starts `orvane play` in the background and stops it with `signal` once it is playing.
TEST(EngineCommands, PlayStopsCleanlyOnASignal) {
    ReferenceModel model = referenceModel();
    ASSERT_TRUE(model.present()) << "the build exported no reference model (the build exports both models)";
    // Ctrl-C and a polite termination must end the same way. Each round has a new home, so the
    // logs of one cannot satisfy the other.
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        TempDir home;
        std::vector<std::string> words = {ORVANE_EXECUTABLE,       "play",  "--station", "ambient", "--mlxfn",
                                          model.mlxfn.string(), "--state", model.state.string()};
        std::vector<std::string> env = environment(home);
        // The child inherits the rest of the environment. The three names set by environment() are
        // left out, because with two entries of one name it would be uncertain which the child
        // sees.
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            std::string name = entry.substr(0, entry.find('='));
            if (name != "ORVANE_ROOT" && name != "MAGENTA_HOME" && name != "ORVANE_AUDIO_SINK") env.push_back(entry);
        }
        std::vector<char*> argv, envp;
        // The pointers lead into the strings of words and env, so neither vector may change from
        // here until the spawn has returned.
        for (auto& w : words) argv.push_back(w.data());
        for (auto& e : env) envp.push_back(e.data());
        // Both arrays must end in a null pointer, which is how the system finds their length.
        argv.push_back(nullptr);
        envp.push_back(nullptr);

        fs::path errFile = home / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The output goes to files, so the test can read the log while the child is still running
        // and no pipe can fill up and stall it.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (home / "stdout.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        // posix_spawn returns the error number itself, with 0 for success, and takes argv[0] as a
        // path without searching PATH.
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);

        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (readFile(errFile).find("first 1.0s chunk") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // at least one status line
        kill(pid, signalNumber);
        int status = 0;
        pid_t done = 0;
        auto stopDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, so
        // the loop can keep its own deadline of 20 seconds.
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < stopDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A child that did not stop is killed and reaped, so it does not outlive the test. done
        // stays 0, which makes the assertion that follows fail.
        if (done == 0) kill(pid, SIGKILL), waitpid(pid, &status, 0);
        ASSERT_EQ(done, pid) << readFile(errFile);
        // A signal is the normal way to end play, so the status is 0 here, where an interrupted
        // render gives 130.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errFile);
        std::string log = readFile(errFile);
        // The pieces are looked for one by one, so the values between them, which differ from run
        // to run, do not matter.
        EXPECT_NE(log.find("Ambient Drift \u00b7 "), std::string::npos) << log;
        EXPECT_NE(log.find(" \u00b7 key "), std::string::npos) << log;
        EXPECT_NE(log.find(" \u00b7 buffered "), std::string::npos) << log;
        EXPECT_NE(log.find(" ms to generate 1 s"), std::string::npos) << log;
        EXPECT_NE(log.find(" \u00b7 underruns "), std::string::npos) << log;  // the dropouts are shown
        json result = json::parse(readFile(home / "stdout.txt"));
        EXPECT_EQ(result.at("stopped"), true);
    }
}

// model render runs the engine's own session: whole seconds, one summary line per second.
TEST(EngineCommands, ModelRenderWritesWholeSecondsThroughTheEngine) {
    ReferenceModel model = referenceModel();
    ASSERT_TRUE(model.present()) << "the build exported no reference model (the build exports both models)";
    TempDir home;
    fs::path out = home / "jazz.wav";
    // The length is deliberately not a whole number, to show which way it is rounded.
    CommandResult r = runOrvane({"model", "render", "--model", "small", "--mlxfn", model.mlxfn.string(), "--state",
                                 model.state.string(), "--station", "jazz", "--seconds", "2.5", "--at", "14:00",
                                 "--drumless", "--out", out.string()},
                                environment(home));
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::string line;
    int seconds = 0;
    // Standard output holds one JSON object per line, so the lines are parsed separately and not
    // as one document.
    while (std::getline(lines, line)) {
        json entry = json::parse(line);
        // The index starts at 0 and rises by one a line; a missing, repeated or reordered second
        // would not match.
        EXPECT_EQ(entry.at("t"), seconds++);
        EXPECT_FALSE(entry.at("summary").get<std::string>().empty());
    }
    // 2.5 seconds are rounded up to 3.
    EXPECT_EQ(seconds, 3);
    const SoundFile wav = readSoundFile(out);
    EXPECT_EQ(wav.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    // The file is rounded up like the summary: 288,000 samples over both channels, where 2.5
    // seconds would be 240,000.
    EXPECT_EQ(wav.samples.size(), 3u * 48'000 * 2);
}

}  // namespace
}  // namespace orvane::test
