// SPDX-License-Identifier: MIT
// Jobs: the file read and refused field by field, made and checked by quillmar-cli, and run with
// only what it leaves to the command line; an image that changed never reaches the device.
#include "board/Job.h"
#include "board/Refusals.h"
#include "run/Sha256.h"
#include "support/HexRecords.h"
#include "support/Process.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quillmar;
using namespace quillmar::test;
namespace fs = std::filesystem;

namespace {

// Checks jobs on two levels. The JobFile tests call the parser, the planner and the path helper
// directly, without a board; the Jobs tests make job files with quillmar-cli and then check them
// or run them against simulated boards. What ties the two together is the hash pinned for each
// image: it is taken when the job is made, carried through the request into the plan, and compared
// there with the bytes the file loads as. The Jobs fixture writes one flash and one EEPROM image
// for each test, and tests that alter them work on their own copies.
ProcessResult Cli(const std::vector<std::string>& args)
{
    return RunProcess(QUILLMAR_CLI_PATH, args);
}

// A file that cannot be opened gives an empty string and no error here; a caller that parses the
// text as JSON then fails at that point.
std::string TextOf(const std::string& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement. A
// quillmar-cli started on the next line finds the complete text.
void WriteText(const std::string& file, const std::string& text)
{
    std::ofstream(file) << text;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Has the form of a SHA-256 in hex, 64 digits, which is as much as reading a job looks at. It
// serves only where no image is loaded, since no file here is meant to match it.
const std::string SomeHash(64, 'a');

// Each test gets a new object, and with it a new folder and new image files, so a test may
// overwrite an image without touching the others.
class Jobs : public ::testing::Test {
protected:
    // A job made by quillmar-cli from these options; its file's path.
    std::string Make(const std::string& name, std::vector<std::string> options)
    {
        const std::string file = files / name;
        // The options came by value, so the subcommand and the file can go in front of them
        // without changing the caller's list: the arguments become job, make, the file, then the
        // options.
        options.insert(options.begin(), {"job", "make", file});
        const ProcessResult r = Cli(options);
        // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal
        // form. After a failure the path is still returned, and the caller's own checks fail as
        // well.
        EXPECT_EQ(r.status, 0) << r.err;
        return file;
    }

    // Must stay the first member. Members are initialised in the order they are declared, and the
    // two file paths below are made by writing the bytes into this folder.
    TempDir files;
    // The sizes 300 and 40 appear as plain numbers in the output the tests expect. They differ, as
    // do the patterns, so that images that changed places would be noticed.
    const std::vector<std::uint8_t> flash = PatternImage(300, 1);
    const std::vector<std::uint8_t> eeprom = PatternImage(40, 2);
    const std::string flashFile = files.Write("fw.bin", flash);
    const std::string eepromFile = files.Write("settings.bin", eeprom);
};

}  // namespace

// Every field a job has, read into the request's own names; the images
// found from the job file's folder.
TEST(JobFile, ReadsEveryFieldIntoTheRequest)
{
    // The two hashes are put in between pieces of raw string. The EEPROM's is in capital letters
    // on purpose: it must come out in small ones.
    const auto json = nlohmann::json::parse(R"({
        "quillmar_job": 1, "name": "sensor rev C",
        "flash": {"path": "images/fw.hex", "sha256": ")"
                                            + SomeHash + R"("},
        "eeprom": {"path": "/line/settings.eep", "sha256": ")"
                                            + std::string(64, 'B') + R"("},
        "baud": 38400, "reset": "D1 W100 D0 W100", "verify": true, "timeout_ms": 250, "retries": 2,
        "format": "ihex", "ports_matching": ["vid=0403,pid=6001"], "settle_ms": 800,
        "serial_start": 1000, "serial_at": "0x10", "serial_format": "u32be"})");
    std::string why;
    const std::optional<Job> job = JobFromJson(json, "/jobs/line-a", why);
    ASSERT_TRUE(job) << why;
    EXPECT_EQ(job->name, "sensor rev C");
    // The job keeps the path as the file has it, while the request holds the one to open, joined
    // to the job's folder. Writing the job back needs the first; with the second it would no
    // longer move along with its images.
    EXPECT_EQ(job->images[Memory::Flash]->path, "images/fw.hex");
    const RunRequest& r = job->request;
    EXPECT_EQ(r.images[Memory::Flash]->path, "/jobs/line-a/images/fw.hex");
    EXPECT_EQ(r.images[Memory::Flash]->sha256, SomeHash);
    // Absolute stays so, and a hash is kept as the records write it.
    EXPECT_EQ(r.images[Memory::Eeprom]->path, "/line/settings.eep");
    EXPECT_EQ(r.images[Memory::Eeprom]->sha256, std::string(64, 'b'));
    EXPECT_EQ(r.baud, 38400);
    EXPECT_TRUE(r.verify);
    EXPECT_EQ(r.timeoutMs, 250);
    EXPECT_EQ(r.retries, 2);
    EXPECT_EQ(r.format, ImageFormat::IntelHex);
    EXPECT_EQ(r.portsMatching, std::vector<std::string>{"vid=0403,pid=6001"});
    EXPECT_EQ(r.settleMs, 800);
    EXPECT_TRUE(job->NumbersBoards());
    // The hash has to reach the plan's request, because MakePlan compares it there. Lost on the
    // way, a changed image would go unnoticed.
    EXPECT_EQ(PlanRequestOf(r, false).memories[Memory::Flash].sha256, SomeHash);

    // Written back, it reads as the same job.
    const nlohmann::ordered_json written = JobToJson(job->name, job->images, r);
    // Goes through text again, as a job read from disk would. The comparison is between two
    // written forms, so a field that JobToJson left out would not show here; the checks above look
    // at the fields one by one.
    const std::optional<Job> again = JobFromJson(nlohmann::json::parse(written.dump()), "/jobs/line-a", why);
    ASSERT_TRUE(again) << why;
    EXPECT_EQ(JobToJson(again->name, again->images, again->request), written);
}

// A job is refused whole, by the field that is wrong, so that a job made
// for a newer Quillmar, or mistyped, is never half understood.
TEST(JobFile, RefusesWhatCannotBeByItsField)
{
    const std::string image = R"({"path": "fw.bin", "sha256": ")" + SomeHash + R"("})";
    // The inside of a valid job without its braces, so that a case can add one wrong field and
    // close the object itself.
    const std::string ok = R"("quillmar_job": 1, "name": "n", "flash": )" + image;
    // Some cases have more than one thing wrong, which fixes the order of the checks. The version
    // comes first: the job of version 2 also has an unknown field and a bad hash, yet only its
    // version is named. An empty name is likewise reported before the lack of an image.
    const struct {
        std::string json;
        std::string why;
    } cases[] = {
        {R"({"quillmar_job": 2, "name": "n", "flash": {"path": "fw.bin", "sha256": "x", "signed_by": "q"},
             "rollout": "canary"})",
         "quillmar_job: this job is version 2, made by a newer Quillmar; this one reads version 1"},
        {R"({"name": "n", "flash": )" + image + "}", "not a Quillmar job: it has no quillmar_job"},
        {R"({"quillmar_job": "1", "name": "n"})", "quillmar_job: is not a version of jobs"},
        {"{" + ok + R"(, "prot": "COM1"})", "prot: is not a field of a job"},
        {"{" + ok + R"(, "port": "COM1"})", "port: is not a field of a job"},
        {"{" + ok + R"(, "records": "units.db"})", "records: is not a field of a job"},
        {"{" + ok + R"(, "read_flash": "x.bin"})", "read_flash: is not a field of a job"},
        {R"({"quillmar_job": 1, "flash": )" + image + "}", "name: missing; a job has a name"},
        {R"({"quillmar_job": 1, "name": ""})", "name: is empty"},
        {R"({"quillmar_job": 1, "name": "n"})", "names no image: a job has a flash and/or an eeprom"},
        {R"({"quillmar_job": 1, "name": "n", "flash": "fw.bin"})", "flash: is not {\"path\": ..., \"sha256\": ...}"},
        {R"({"quillmar_job": 1, "name": "n", "flash": {"path": "fw.bin"}})",
         "flash: has no sha256: a job pins each image by its hash"},
        {R"({"quillmar_job": 1, "name": "n", "flash": {"path": "fw.bin", "sha256": "abc"}})",
         "flash: sha256 is not 64 hex digits"},
        {R"({"quillmar_job": 1, "name": "n", "flash": {"path": "fw.bin", "sha256": ")" + SomeHash + R"(", "size": 3}})",
         "flash: has a field size that a job's image has not"},
        {"{" + ok + R"(, "baud": 14400})", "baud: 14400 is not a rate quillmar sets; use one of " + RatesOffered()},
        {"{" + ok + R"(, "ports_matching": ["colour=red"]})",
         "ports_matching: unknown key colour; the keys are vid, pid, serial, product and path"},
        {"{" + ok + R"(, "serial_start": 1})",
         "serial_start: writes the number into the EEPROM image; the job has no eeprom"},
        {"[1]", "a job is a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string why;
        // The folder is empty and fw.bin does not exist: a job is judged by its text alone, and
        // its images are not opened at this stage.
        EXPECT_FALSE(JobFromJson(nlohmann::json::parse(c.json), "", why));
        EXPECT_EQ(why, c.why);
    }
}

// The hash is of the bytes as loaded: one byte changed is refused with
// both hashes, and a HEX file written out again with other records but the
// same bytes is the same image.
TEST(JobFile, AnImageIsCheckedByTheBytesItLoadsAs)
{
    TempDir files;
    const std::vector<std::uint8_t> bytes = PatternImage(64, 3);
    // The number of bytes per record must divide the 64 bytes evenly, or the last record would
    // read past the end of the vector. With 16 there are four data records, with 32 there are two.
    const auto hexOf = [&](std::size_t perRecord) {
        std::vector<std::string> records;
        for (std::size_t at = 0; at < bytes.size(); at += perRecord)
            records.push_back(HexData(static_cast<unsigned>(at), {bytes.begin() + at, bytes.begin() + at + perRecord}));
        records.push_back(HexEnd);
        return HexFile(records);
    };
    const std::string file = files / "fw.hex";
    WriteFile(file, hexOf(16));
    PlanRequest request;
    request.memories[Memory::Flash].image = file;
    // Hashes the 64 bytes that the records describe, not the text of the HEX file. That is what
    // lets the second layout pass further down.
    request.memories[Memory::Flash].sha256 = Sha256Hex(bytes);
    EXPECT_TRUE(std::holds_alternative<Plan>(MakePlan(request)));
    EXPECT_EQ(ImagesChanged(request), "");

    WriteFile(file, hexOf(32));
    EXPECT_EQ(ImagesChanged(request), "");

    std::vector<std::uint8_t> tampered = bytes;
    tampered[40] ^= 0x01;
    // Written as raw bytes under the .hex name. The content is not HEX text, so it loads as it
    // stands, and the hash in the refusal is that of these 64 bytes.
    WriteFile(file, tampered);
    const Planned planned = MakePlan(request);
    // Fatal, because std::get throws when the variant holds a plan instead.
    ASSERT_TRUE(std::holds_alternative<Refused>(planned));
    const Refusal& refusal = std::get<Refused>(planned).refusals.front();
    EXPECT_EQ(refusal.rule, RefusalRule::ImageChanged);
    EXPECT_EQ(RefusalWords(refusal),
              "flash image " + file + " has changed since the job was made: the job has sha256 " + Sha256Hex(bytes)
                  + ", the file now " + Sha256Hex(tampered));
    // Both ways of asking must give the same words, so that a changed image is described alike
    // wherever it is found.
    EXPECT_EQ(ImagesChanged(request), RefusalWords(refusal));
}

// None of these paths has to exist; the answer comes from their text. From /line/jobs to
// /line/images/rev-c is one step up and two down, and the "." and "sub/.." in the last case cancel
// out.
TEST(JobFile, ImagesAreWrittenRelativeToTheJob)
{
    EXPECT_EQ(PathFromJob("/line/jobs/a.qjob", "/line/jobs/fw.hex"), "fw.hex");
    EXPECT_EQ(PathFromJob("/line/jobs/a.qjob", "/line/images/rev-c/fw.hex"), "../images/rev-c/fw.hex");
    EXPECT_EQ(PathFromJob("/line/jobs/a.qjob", "/line/jobs/./sub/../fw.hex"), "fw.hex");
}

// job make writes what job check reads back: the same images and hashes,
// every setting; the job and its images moved elsewhere together still check.
TEST_F(Jobs, MakeThenCheckRoundTrips)
{
    const std::string job = Make("line-a.qjob",
                                 {"--flash",
                                  flashFile,
                                  "--eeprom",
                                  eepromFile,
                                  "--verify",
                                  "--baud",
                                  "115200",
                                  "--reset",
                                  "rts",
                                  "--timeout",
                                  "800",
                                  "--retries",
                                  "3",
                                  "--ports-matching",
                                  "vid=0403,pid=6001",
                                  "--settle",
                                  "250",
                                  "--serial-start",
                                  "1000",
                                  "--serial-at",
                                  "0x10",
                                  "--serial-format",
                                  "u32le",
                                  "--name",
                                  "sensor rev C"});
    const nlohmann::json written = nlohmann::json::parse(TextOf(job));
    EXPECT_EQ(written["quillmar_job"], 1);
    // Given as an absolute path but written as the bare name, since the job lies in the same
    // folder as its image.
    EXPECT_EQ(written["flash"]["path"], "fw.bin");
    EXPECT_EQ(written["flash"]["sha256"], Sha256Hex(flash));
    EXPECT_EQ(written["eeprom"]["sha256"], Sha256Hex(eeprom));
    EXPECT_EQ(written["timeout_ms"], 800);
    EXPECT_EQ(written["serial_at"], "0x10");

    fs::create_directories(files / "moved/images");
    // Only the two paths are changed in the copy. The hashes stay as they were made, so the check
    // passes only if the copied images hold the same bytes.
    WriteText(files / "moved/line-a.qjob", [&] {
        nlohmann::json moved = written;
        moved["flash"]["path"] = "images/fw.bin";
        moved["eeprom"]["path"] = "images/settings.bin";
        return moved.dump();
    }());
    fs::copy_file(flashFile, files / "moved/images/fw.bin");
    fs::copy_file(eepromFile, files / "moved/images/settings.bin");
    // The images were copied and not moved, so the first job still finds its own. The second must
    // find those under moved/images, which the folder worked out below puts into the expected
    // paths.
    for (const std::string& file : {job, files / "moved/line-a.qjob"}) {
        SCOPED_TRACE(file);
        const ProcessResult r = Cli({"job", "check", file});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string folder = fs::path(file).parent_path().string() + (file == job ? "/" : "/images/");
        // The hash on the file line is that of the job file itself and so differs between the two
        // jobs; the image hashes are the same for both. The format appears as auto although no
        // option gave it.
        EXPECT_EQ(r.out, "job: sensor rev C\n"
                         "file: " + file + ", sha256 " + Sha256Hex(ReadFile(file)) + "\n"
                         "flash: " + folder + "fw.bin, 300 bytes, sha256 " + Sha256Hex(flash) + "\n"
                         "eeprom: " + folder + "settings.bin, 40 bytes, sha256 " + Sha256Hex(eeprom) + "\n"
                         "baud: 115200\nreset: rts\nverify: yes\ntimeout_ms: 800\nretries: 3\nformat: auto\n"
                         "ports_matching: vid=0403,pid=6001\nsettle_ms: 250\n"
                         "serial_start: 1000\nserial_at: 0x10\nserial_format: u32le\n");
    }

    // Not given, the retries are left to where the job runs; the name is the file's.
    const std::string plain = Make("plain.qjob", {"--flash", flashFile});
    const ProcessResult r = Cli({"job", "check", plain});
    EXPECT_TRUE(Contains(r.out, "job: plain\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "retries: not set (0 on one board, 2 at a station)\n")) << r.out;
    // The field is left out instead of being written as 0. A stored 0 would be a choice, and a
    // station could no longer apply its own 2.
    EXPECT_FALSE(nlohmann::json::parse(TextOf(plain)).contains("retries"));
}

// What job make and job check refuse, each with its words and exit 2,
// and no job's file left by a make that was refused.
TEST_F(Jobs, MakeAndCheckRefuseWhatCannotBe)
{
    WriteText(files / "newer.qjob", R"({"quillmar_job": 2, "name": "next year's", "signature": "..."})");
    // Cut off after 28 characters, so the parser meets the end at column 29, the number in the
    // expected message. The rest of that wording is the JSON library's own.
    WriteText(files / "broken.qjob", R"({"quillmar_job": 1, "name": )");
    // Shared by the refused make cases, so one look at the end shows that none of them left a
    // file.
    const std::string out = files / "out.qjob";
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"job", "check", files / "newer.qjob"},
         files / "newer.qjob"
             + ": quillmar_job: this job is version 2, made by a newer Quillmar; this one reads "
               "version 1"},
        {{"job", "check", files / "broken.qjob"},
         files / "broken.qjob"
             + ": not a job (not JSON: parse error at line 1, column 29: syntax error while parsing value - "
               "unexpected end of input; expected '[', '{', or a literal)"},
        {{"job", "check", files / "none.qjob"}, files / "none.qjob" + ": No such file or directory"},
        {{"job", "check", files / "newer.qjob", "--verify"}, "job check: takes only the job's file"},
        {{"job", "make", out, "--flash", flashFile, "--port", "/dev/ttyUSB0"},
         "--port: is not part of a job; give it when the job runs"},
        {{"job", "make", out, "--flash", flashFile, "--read-eeprom", "x.bin"}, "--read-eeprom: is not part of a job"},
        {{"job", "make", files / "out.json", "--flash", flashFile},
         "job make: " + files / "out.json" + ": a job's file is named .qjob"},
        {{"job", "make", out, "--flash", files / "gone.bin"},
         "flash image " + files / "gone.bin" + ": No such file or directory"},
        {{"job", "make", out, "--flash", flashFile, "--serial-start", "1"},
         "--serial-start: writes the number into the EEPROM image; give --eeprom"},
        {{"job", "make", out, "--flash", flashFile, "--serial-at", "16"}, "--serial-at requires --serial-start"},
        {{"job", "frobnicate"}, "job: give make FILE [OPTIONS] or check FILE"},
        {{"--port", "x", "--flash", flashFile, "--name", "n"}, "--name requires job make"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const ProcessResult r = Cli(c.args);
        EXPECT_EQ(r.status, 2);
        // Only the first line is compared, which leaves room for further lines after it; the full
        // error output is shown if the comparison fails.
        EXPECT_EQ(Lines(r.err).front(), "quillmar-cli: " + c.said) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(out));
}

// A job runs as its options would, on one board or several, the ports
// given replacing its own selection; an image changed by one byte since
// the job was made is refused before the port opens.
TEST_F(Jobs, RunsOnTheBoardAndRefusesAnImageThatChanged)
{
    // The job's own port pattern matches nothing. The runs with --port can therefore succeed only
    // if the ports given replace it, and the run without one must fail with exactly this pattern.
    const std::string job = Make("line-a.qjob",
                                 {"--flash", flashFile, "--eeprom", eepromFile, "--verify", "--baud", "38400",
                                  "--reset", "none", "--ports-matching", "path=" + files / "no-such-port*"});
    {
        SimDevice sim({"--erase-ms", "1"});
        const ProcessResult r = Cli({"--job", job, "--port", sim.Path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "flash: 300 bytes written and verified\nEEPROM: 40 bytes written and verified\n");
        sim.Stop();
        // A single entry at 38400 shows that the rate came from the job and that the port was set
        // up once; the command line names no rate.
        EXPECT_EQ(sim.LineSettings(), std::vector<std::string>{"38400 8N1"});
        const std::vector<std::uint8_t> written = sim.Flash();
        EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + flash.size()), flash);
    }
    {
        SimDevice first({"--erase-ms", "1"}), second({"--erase-ms", "1"});
        // With --json the output is an array with one element for each board, whose count is made
        // sure of before the elements are looked at.
        const ProcessResult r = Cli({"--job", job, "--port", first.Path(), "--port", second.Path(), "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        const nlohmann::json boards = nlohmann::json::parse(r.out);
        ASSERT_EQ(boards.size(), 2u);
        for (const nlohmann::json& board : boards) EXPECT_TRUE(board["flash"]["verified"].get<bool>()) << board;
    }
    // Its own selection, when none is given.
    const ProcessResult none = Cli({"--job", job});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(Lines(none.err).front(), "quillmar-cli: no port matches path=" + files / "no-such-port*") << none.err;

    // One bit of byte 123 is flipped and the result written over the file the job names. From here
    // on the job cannot run, so the good runs have to come before this.
    std::vector<std::uint8_t> tampered = flash;
    tampered[123] ^= 0x80;
    WriteFile(flashFile, tampered);
    // One simulator serves both runs and is stopped only after the check that follows, so its
    // empty record speaks for all of them.
    SimDevice sim;
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        std::vector<std::string> args = {"--job", job, "--port", sim.Path()};
        if (json) args.push_back("--json");
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 2);
        const std::string said = "flash image " + flashFile + " has changed since the job was made: the job has sha256 "
            + Sha256Hex(flash) + ", the file now " + Sha256Hex(tampered);
        // The error output is the same with and without --json; with it, the same sentence also
        // goes to standard output as the error field, for a program that reads only that.
        EXPECT_EQ(r.err, "quillmar-cli: " + said + "\n");
        if (json) {
            EXPECT_EQ(nlohmann::json::parse(r.out)["error"], said);
        }
    }
    // The check needs no port. It loads the images again and exits with 2 for a changed one, just
    // as the run does.
    const ProcessResult check = Cli({"job", "check", job});
    EXPECT_EQ(check.status, 2);
    EXPECT_TRUE(Contains(check.err, "has changed since the job was made")) << check.err;
    sim.Stop();
    EXPECT_TRUE(sim.Received().empty());
}

// With --job only where the boards are and how the run is told may be
// given: each setting the job pins is refused by its name, nothing sent.
TEST_F(Jobs, TheOptionsAJobPinsCannotBeGivenWithIt)
{
    const std::string job = Make("line-a.qjob", {"--flash", flashFile, "--eeprom", eepromFile, "--verify"});
    // A second job that numbers its units, which needs an EEPROM image to put the number into. It
    // runs only with records, and the last two cases turn on that.
    const std::string numbered =
        Make("numbered.qjob", {"--flash", flashFile, "--eeprom", eepromFile, "--serial-start", "100"});
    SimDevice sim;
    // An option counts as pinned even where the job was made without it, such as --baud, or where
    // it repeats the job's own value, as --verify does. Options that ask for another kind of run,
    // such as --read-flash, get different words, since making the job again would not help.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--job", job, "--baud", "115200"}, "--baud: the job pins it; make the job again to change it"},
        {{"--job", job, "--flash", eepromFile}, "--flash: the job pins it; make the job again to change it"},
        {{"--job", job, "--verify"}, "--verify: the job pins it; make the job again to change it"},
        {{"--job", job, "--timeout", "100"}, "--timeout: the job pins it; make the job again to change it"},
        {{"--job", job, "--retries", "0"}, "--retries: the job pins it; make the job again to change it"},
        {{"--job", job, "--format", "raw"}, "--format: the job pins it; make the job again to change it"},
        {{"--job", job, "--reset", "none"}, "--reset: the job pins it; make the job again to change it"},
        {{"--job", job, "--serial-start", "5"}, "--serial-start: the job pins it; make the job again to change it"},
        {{"--job", job, "--settle", "5"}, "--settle: the job pins it; make the job again to change it"},
        {{"--job", job, "--verify-only"}, "--verify-only: does not go with --job"},
        {{"--job", job, "--read-flash", files / "dump.bin"}, "--read-flash: does not go with --job"},
        {{"--job", numbered}, "--job: " + numbered + " numbers its units; give --records"},
        {{"--job", numbered, "--port", sim.Path() + "-2", "--records", files / "u.db"},
         "--job: " + numbered
             + " numbers its units, and several boards at once keep no records; give a single --port or --station"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        // Each case already has the simulator's port, so the one that adds a second port asks for
        // two boards. That second path need not exist: the refusal comes before a port is opened.
        std::vector<std::string> args = {"--port", sim.Path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "quillmar-cli: " + c.said + "\n");
    }
    // The refusal also has to come before the records are opened, or an empty database would be
    // left behind by a run that never took place.
    EXPECT_FALSE(fs::exists(files / "u.db"));
    sim.Stop();
    EXPECT_TRUE(sim.Received().empty());
}
