// A progress bar on standard error for work that takes more than about a second. It shows only
// when standard error is a terminal, so logs and pipes stay free of it, and it draws nothing for
// work that finishes before the first second is up.
#pragma once

#include <chrono>
#include <string>

class Progress {
  public:
    // `total` units of work under `label`; a total of 0 or less draws nothing.
    Progress(std::string label, long long total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` of the total units are finished. Cheap enough to call once per unit of work.
    void update(long long done);

  private:
    void draw(long long done);
    void clear();

    std::string label_;
    long long total_;
    bool terminal_;
    bool drawn_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
    long long next_check_;
};
