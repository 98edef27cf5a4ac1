// Presses Ctrl+C in a console for the Windows tests, as a user does while
// a run works:
//   zembrik_ctrl_c DELAY_MS PROGRAM [ARGUMENTS]
// runs the command line PROGRAM [ARGUMENTS] in this process's console,
// waits DELAY_MS milliseconds and sends CTRL_C_EVENT to every process of
// the console (this one lets it pass), then waits for the run. Start it
// with a console of its own (CREATE_NO_WINDOW), so that the event reaches
// nothing else. Exit status: the run's, or 100 when the run ended before
// the event was sent; 101 when it could not be started; 102 when it was not
// seen to end within RunLimitMs of the event (wine has been seen to miss
// the end of a run that ended as the event was sent).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

constexpr DWORD RunLimitMs = 20000;

// A handler that takes the event, so that this process outlives it. (Not
// SetConsoleCtrlHandler(nullptr, TRUE): the run would inherit that and
// ignore Ctrl+C.)
BOOL WINAPI LetPass(DWORD) { return TRUE; }

// `text` after its first `count` arguments and the blanks after them
// (an argument in double quotes keeps its blanks).
const wchar_t* After(const wchar_t* text, int count) {
  for (int i = 0; i < count; ++i) {
    bool quoted = false;
    while (*text != L'\0' && (quoted || (*text != L' ' && *text != L'\t'))) {
      if (*text == L'"') quoted = !quoted;
      ++text;
    }
    while (*text == L' ' || *text == L'\t') ++text;
  }
  return text;
}

}  // namespace

int main() {
  const wchar_t* line = GetCommandLineW();
  const DWORD delay = static_cast<DWORD>(std::wcstoul(After(line, 1), nullptr, 10));
  std::wstring command = After(line, 2);
  SetConsoleCtrlHandler(LetPass, TRUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (command.empty() ||
      !CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return 101;
  }
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, delay) == WAIT_OBJECT_0) {
    CloseHandle(process.hProcess);
    return 100;
  }
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  if (WaitForSingleObject(process.hProcess, RunLimitMs) != WAIT_OBJECT_0) {
    CloseHandle(process.hProcess);
    return 102;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
