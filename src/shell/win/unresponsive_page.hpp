#pragma once
// The runtime reports a page that does not respond every few seconds for as long as it stays busy. A page
// busy for a moment on a loaded machine must not be reloaded again and again: it is given a while, then
// reloaded once; the next reload needs a new episode (the page talked again, or the reports stopped).

namespace dunekit::shell::win {

class UnresponsivePage {
  public:
    // How long the page may stay busy before it is reloaded.
    static constexpr long long kReloadAfterMs = 10000;
    // Reports this far apart belong to two episodes: the page recovered in between.
    static constexpr long long kEpisodeGapMs = 30000;

    // A report at `now_ms` (a monotonic clock): whether to reload the page now.
    bool reported(long long now_ms) {
        if (first_ms_ < 0 || now_ms - last_ms_ > kEpisodeGapMs) {
            first_ms_ = now_ms;
            reloaded_ = false;
        }
        last_ms_ = now_ms;
        if (reloaded_ || now_ms - first_ms_ < kReloadAfterMs) return false;
        reloaded_ = true;
        return true;
    }
    // The page answered: it responds again.
    void responded() { first_ms_ = -1; }

  private:
    long long first_ms_ = -1;
    long long last_ms_ = 0;
    bool reloaded_ = false;
};

}  // namespace dunekit::shell::win
