// Opening the font and rendering the texts that start-up prints: the game's
// text through FreeType, against the same through SDL_ttf as the game did it
// before (the baseline), in one run. With random interleaving the two take
// turns repetition by repetition; after the benchmarks one line gives the
// ratio of each repetition's pair: their median and range.
//
//   ./text_bench --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//
// With --once it opens the font and renders the texts once, in this fresh
// process as at the game's start, with one of the two, and prints how long
// that took and how much the resident memory grew, the font still open as the
// game keeps it:
//
//   ./text_bench --once freetype    ./text_bench --once sdl_ttf
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/text.h"

namespace {

struct StartupText {
  double Points;
  const char* Text;
};
// What start-up prints: the title and the close glyph, the score label, the start text.
constexpr StartupText StartupTexts[] = {
    {8.25, "Vorrex - Verdens beste spill"},
    {8.25, "X"},
    {8.25, "Poeng: 0 - Level: 0"},
    {12, "Trykk her for å begynne"},
};

// The game through FreeType: what Fonts::Open does at start-up, and the texts.
std::unique_ptr<toolkit::Fonts> OpenAndRenderFreeType() {
  auto fonts = toolkit::Fonts::Open();
  for (const StartupText& text : StartupTexts) {
    benchmark::DoNotOptimize(fonts->Render(text.Points, text.Text).Ink.data());
  }
  return fonts;
}

// The game as it was through SDL_ttf: Liberation Sans Bold opened at 11 pixels
// (8 and 8.25 points) and 14 (12 points), hinted for monochrome, each text
// rendered solid and copied into a mask of ink bytes.
struct SdlTtfFonts {
  TTF_Font* Small = nullptr;
  TTF_Font* Large = nullptr;
  std::vector<std::vector<std::uint8_t>> Masks;

  SdlTtfFonts() {
    if (TTF_Init() != 0) return;
    Small = TTF_OpenFontDPI(VORREX_FONT_FILE, 11, 72, 72);
    Large = TTF_OpenFontDPI(VORREX_FONT_FILE, 14, 72, 72);
    if (Small == nullptr || Large == nullptr) return;
    TTF_SetFontHinting(Small, TTF_HINTING_MONO);
    TTF_SetFontHinting(Large, TTF_HINTING_MONO);
    for (const StartupText& text : StartupTexts) {
      SDL_Surface* rendered =
          TTF_RenderUTF8_Solid(text.Points == 12 ? Large : Small, text.Text, SDL_Color{255, 255, 255, 255});
      if (rendered == nullptr) continue;
      std::vector<std::uint8_t>& mask = Masks.emplace_back(static_cast<std::size_t>(rendered->w * rendered->h));
      for (int y = 0; y < rendered->h; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(rendered->pixels) + y * rendered->pitch;
        for (int x = 0; x < rendered->w; ++x) mask[static_cast<std::size_t>(y * rendered->w + x)] = row[x] != 0;
      }
      SDL_FreeSurface(rendered);
    }
  }
  ~SdlTtfFonts() {
    if (Small != nullptr) TTF_CloseFont(Small);
    if (Large != nullptr) TTF_CloseFont(Large);
    TTF_Quit();
  }
  bool Opened() const { return Masks.size() == std::size(StartupTexts); }
};

void BM_OpenAndRenderFreeType(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(OpenAndRenderFreeType().get());
}
BENCHMARK(BM_OpenAndRenderFreeType)->Unit(benchmark::kMicrosecond);

void BM_OpenAndRenderSdlTtf(benchmark::State& state) {
  for (auto _ : state) {
    const SdlTtfFonts fonts;
    if (!fonts.Opened()) {
      state.SkipWithError("SDL_ttf cannot open the font");
      break;
    }
    benchmark::DoNotOptimize(fonts.Masks.data());
  }
}
BENCHMARK(BM_OpenAndRenderSdlTtf)->Unit(benchmark::kMicrosecond);

// Prints what the console reporter prints and pairs the two benchmarks'
// repetitions by their index.
class PairReporter : public benchmark::ConsoleReporter {
 public:
  PairReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      times_[run.run_name.function_name][run.repetition_index] = run.GetAdjustedRealTime();
    }
  }

  void PrintRatios() const {
    const auto freetype = times_.find("BM_OpenAndRenderFreeType");
    const auto sdl_ttf = times_.find("BM_OpenAndRenderSdlTtf");
    if (freetype == times_.end() || sdl_ttf == times_.end()) return;
    std::vector<double> ratios;
    for (const auto& [repetition, time] : freetype->second) {
      if (const auto pair = sdl_ttf->second.find(repetition); pair != sdl_ttf->second.end() && pair->second > 0) {
        ratios.push_back(time / pair->second);
      }
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    const double median = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    std::printf("\nFreeType / SDL_ttf, opening the font and rendering the start-up texts, %zu %s:\n", n,
                n == 1 ? "pair" : "pairs");
    std::printf("  median %.3f x, range %.3f-%.3f x\n", median, ratios.front(), ratios.back());
  }

 private:
  std::map<std::string, std::map<std::int64_t, double>> times_;
};

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> value) return value;
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

int MeasureOnce(const char* which) {
  using Clock = std::chrono::steady_clock;
  const long before = ResidentKiB();
  const Clock::time_point start = Clock::now();
  Clock::time_point end;
  long after = 0;
  if (std::strcmp(which, "freetype") == 0) {
    const auto fonts = OpenAndRenderFreeType();
    end = Clock::now();
    after = ResidentKiB();
  } else if (std::strcmp(which, "sdl_ttf") == 0) {
    const SdlTtfFonts fonts;
    end = Clock::now();
    if (!fonts.Opened()) {
      std::fprintf(stderr, "text_bench: SDL_ttf cannot open %s\n", VORREX_FONT_FILE);
      return 1;
    }
    after = ResidentKiB();
  } else {
    std::fprintf(stderr, "usage: text_bench --once freetype|sdl_ttf\n");
    return 2;
  }
  std::printf("%s: %.0f us; RSS %ld KiB before, %ld KiB with the font open and the texts rendered: +%ld KiB\n", which,
              std::chrono::duration<double, std::micro>(end - start).count(), before, after, after - before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return MeasureOnce(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
