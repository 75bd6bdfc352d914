// SPDX-License-Identifier: MIT
// A JSON request checked as the command line checks its options, one board run as it runs one, the result as JSON.
#include "OneBoard.h"

#include "board/Board.h"
#include "board/BoardFeedback.h"
#include "board/ExitStatus.h"
#include "board/ProgressStream.h"
#include "board/Refusals.h"
#include "board/Request.h"
#include "board/Results.h"
#include "station/RecordedBoard.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quillmar {

namespace {

using Json = nlohmann::ordered_json;

// The board's own notes (the port's advice, where a verify failed, what an
// interruption left half done), which the command line puts on stderr:
// kept for the result. The events themselves go out as JSON lines.
class NotesFeedback final : public BoardFeedback {
public:
    void PhaseStarted(Memory, Action, std::uint32_t) override {}
    void Progress(std::uint32_t, std::uint32_t) override {}
    void PhaseEnded(PhaseOutcome) override {}
    void Mismatch(const VerifyMismatch&) override {}
    void RunEnded() override {}
    void Note(const std::string& text) override { notes.push_back(text); }

    std::vector<std::string> notes;
};

// A cancelled run ends as Ctrl-C ends the command line's.
int Interrupt()
{
    return SIGINT;
}

// What ended the run early, as one word a program tells apart without
// reading the words: null for a success.
Json ErrorKindOf(const BoardResult& board)
{
    const RunOutcome& outcome = board.outcome;
    if (board.exitStatus == ExitSuccess) return nullptr;
    if (outcome.link == LinkStatus::Interrupted) return "interrupted";
    // RunRecordedBoard's own prefix: the records refused a number or a row.
    if (board.error.rfind("records: ", 0) == 0) return "records";
    if (outcome.openFailure != OpenFailure::None || outcome.link == LinkStatus::PortFailed) return "port";
    if (outcome.link == LinkStatus::TimedOut) return "not_responding";
    for (const MemoryJob& job : board.jobs)
        if (!job.saveError.empty()) return "save";
    if (outcome.verifyFailed) return "verify";
    return "run";
}

// --json's object, with what only a library's caller needs: the kind of
// error beside its words, the notes, and each read-back's bytes.
std::string ResultJson(const BoardResult& board, const Json& errorKind, const std::vector<std::string>& notes)
{
    const Json json = BoardJson(board, true);
    Json result;
    for (const auto& [key, value] : json.items()) {
        result[key] = value;
        if (key == "error") result["error_kind"] = errorKind;
    }
    result["notes"] = notes;
    return result.dump();
}

JsonRun Refuse(const BoardResult& asked, const std::string& why, const char* kind)
{
    BoardResult board = asked;
    board.error = why;
    board.exitStatus = ExitUsage;
    return {ExitUsage, ResultJson(board, kind, {})};
}

// Why the request is no request for one board; empty when it is.
std::string NotOneBoard(const RunRequest& request)
{
    if (!request.portsMatching.empty()) return "ports_matching: the library runs one board a call; give one port";
    if (request.ports.empty()) return "port: names no port";
    if (request.ports.size() > 1) return "port: the library runs one board a call; give one port";
    if (request.settleMs) return "settle_ms: is a station's; the library runs one board a call";
    return {};
}

const char* RefusalKind(const Refusal& refusal)
{
    switch (refusal.rule) {
    case RefusalRule::Unreadable:
    case RefusalRule::BadHex:
    case RefusalRule::TooLarge:
    case RefusalRule::Unverifiable: return "image";
    default: return "request";
    }
}

}  // namespace

JsonRun RunJsonRequest(const std::string& text, const std::function<void(const std::string&)>& onEvent,
                       const std::atomic<bool>* stop)
{
    BoardResult unknown;
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return Refuse(unknown, "the request is not JSON: " + JsonParseProblem(e.what()), "request");
    }
    std::string why;
    const std::optional<RunRequest> request = RequestFromJson(json, why);
    if (!request) return Refuse(unknown, why, "request");
    if (request->ports.size() == 1) unknown.port = request->ports.front();
    unknown.baud = request->baud;
    if (std::string problem = RunProblem(*request); !problem.empty()) return Refuse(unknown, problem, "request");
    if (std::string problem = NotOneBoard(*request); !problem.empty()) return Refuse(unknown, problem, "request");
    const std::string& port = request->ports.front();

    Planned planned = MakePlan(PlanRequestOf(*request, false));
    if (const Refused* refused = std::get_if<Refused>(&planned)) {
        const Refusal& first = refused->refusals.front();
        return Refuse(Asked(refused->jobs, request->baud, request->verify, port), RefusalWords(first),
                      RefusalKind(first));
    }
    const Plan& plan = std::get<Plan>(planned);
    std::unique_ptr<Records> records;
    const RecordSetup setup = SetUpRecords(*request, plan, records, why);
    if (!why.empty()) return Refuse(Asked(plan, port), why, "records");

    std::optional<ProgressOutput> progress;
    if (onEvent) progress.emplace(ProgressOutput::Sink(onEvent));
    const RunControl control{stop, Interrupt, progress ? &*progress : nullptr};
    NotesFeedback feedback;
    BoardResult board = Asked(plan, port);
    if (setup.records != nullptr) {
        board = RunRecordedBoard(plan, port, setup, board, feedback, control).result;
    } else {
        RunBoard(plan, port, feedback, board, control);
    }
    return {board.exitStatus, ResultJson(board, ErrorKindOf(board), feedback.notes)};
}

std::string InternalErrorResult(const std::string& what)
{
    BoardResult board;
    board.error = "the library failed: " + what;
    board.exitStatus = ExitRunError;
    return ResultJson(board, "run", {});
}

}  // namespace quillmar
