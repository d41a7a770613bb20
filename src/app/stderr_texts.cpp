#include "app/stderr_texts.h"

#include <array>
#include <cstring>

#include "editor/reason_text.h"

namespace he {

namespace {

constexpr std::string_view kProgram = "he: ";

struct StepText {
  TerminalStep step;
  std::string_view text;
};

constexpr std::array kTerminalSteps{
    StepText{TerminalStep::kReadSettings, "de instellingen van de terminal zijn niet te lezen"},
    StepText{TerminalStep::kWakePipe, "de venstergrootte is niet te volgen"},
    StepText{TerminalStep::kRawMode, "de terminal is niet in te stellen"},
};
constexpr std::string_view kOtherStep = "de terminal is niet te gebruiken";

std::string_view TextOf(TerminalStep step) {
  for (const StepText& s : kTerminalSteps)
    if (s.step == step) return s.text;
  return kOtherStep;
}

// "<the Dutch reason> (systeem: <the system's words>)".
std::string ReasonWithDetail(int error) {
  return ReasonText(error) + " (systeem: " + std::strerror(error) + ")";
}

std::string Line(std::string_view text) {
  return std::string(kProgram) + std::string(text) + "\n";
}

}  // namespace

std::string RefusalText(std::string_view word) {
  return Line("onbekende optie '" + std::string(word) + "' (zie 'he --help')");
}

std::string NoTerminalText() {
  return Line("standaardinvoer en standaarduitvoer moeten een terminal zijn");
}

std::string TerminalFailedText(const TerminalError& error) {
  return Line(std::string(TextOf(error.step)) + ": " + ReasonWithDetail(error.error));
}

std::string OutputFailedText(int error) {
  return Line("de uitvoer kon niet worden geschreven (" + ReasonText(error) + ")");
}

}  // namespace he
