#pragma once
// Progress on standard error: one line rewritten in place on a terminal,
// plain lines otherwise, nothing with --quiet.
#include <chrono>
#include <string>

class Progress {
 public:
  Progress(bool quiet, int totalRuns);
  // A process run of the case begins: "[case k/n] program arguments on device: what".
  void Start(int caseNumber, int caseCount, const std::string& label, const std::string& what);
  // A process run ended.
  void Finish();
  // A line that stays (a case's outcome).
  void Note(const std::string& line);
  void Close();

 private:
  std::string Timing() const;
  void Show(const std::string& line);

  bool quiet_;
  bool terminal_;
  bool lineOpen_ = false;
  int totalRuns_;
  int doneRuns_ = 0;
  std::chrono::steady_clock::time_point start_;
};
