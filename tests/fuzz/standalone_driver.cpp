// Runs a fuzz target without libFuzzer (for compilers that lack it), with
// libFuzzer's command line where it overlaps: every file named, and every
// file in every directory named, once; then inputs made by mutating those at
// random (byte changes, insertions of JSON punctuation and digits, deletions,
// splices of two inputs) until -runs=N inputs or -max_total_time=S seconds,
// whichever comes first (no bound: only the corpus). -seed=N picks the
// sequence, so a failure repeats exactly. No coverage guidance: a smoke test,
// not a search.
//
// An input that ends the process (a sanitizer report, an uncaught exception)
// is first written to ./crash-input, as libFuzzer would keep it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sanitizer/common_interface_defs.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input being run, for the failure handlers.
const std::string* g_current = nullptr;

void keep_current_input() {
  if (g_current == nullptr) return;
  if (std::FILE* file = std::fopen("crash-input", "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), file);
    std::fclose(file);
    std::fputs("standalone driver: the failing input is in ./crash-input\n", stderr);
  }
}

void run_one(const std::string& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  g_current = nullptr;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string mutate(std::string input, const std::vector<std::string>& corpus,
                   std::mt19937_64& rng) {
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
    switch (rng() % 4) {
      case 0:
        if (at < input.size()) input[at] = static_cast<char>(rng() % 256);
        break;
      case 1: {
        constexpr std::string_view kJsonBytes = "{}[],:\"0123456789.eE-";
        input.insert(at, 1, kJsonBytes[rng() % kJsonBytes.size()]);
        break;
      }
      case 2:
        if (at < input.size()) input.erase(at, 1 + rng() % 8);
        break;
      default: {
        const std::string& other = corpus[rng() % corpus.size()];
        const std::size_t from = other.empty() ? 0 : rng() % other.size();
        input.insert(at, other.substr(from, 1 + rng() % 64));
        break;
      }
    }
  }
  return input;
}

// The value of `-name=value` in `arg`, or nullptr.
const char* option(std::string_view arg, std::string_view name) {
  if (arg.size() < name.size() + 2 || arg[0] != '-' || arg.substr(1, name.size()) != name ||
      arg[name.size() + 1] != '=') {
    return nullptr;
  }
  return arg.data() + name.size() + 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> corpus;
  long long runs = -1;
  double seconds = -1.0;
  unsigned long long seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (const char* runs_text = option(arg, "runs")) {
      runs = std::strtoll(runs_text, nullptr, 10);
    } else if (const char* seconds_text = option(arg, "max_total_time")) {
      seconds = std::strtod(seconds_text, nullptr);
    } else if (const char* seed_text = option(arg, "seed")) {
      seed = std::strtoull(seed_text, nullptr, 10);
    } else if (arg.starts_with('-')) {
      continue;  // a libFuzzer option this driver does not have
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) corpus.push_back(read_file(entry.path()));
      }
    } else {
      corpus.push_back(read_file(arg));
    }
  }
  if (corpus.empty()) {
    std::fputs("standalone driver: no input files\n", stderr);
    return 2;
  }

  __sanitizer_set_death_callback(keep_current_input);
  std::set_terminate([] {
    keep_current_input();
    std::abort();
  });

  for (const std::string& input : corpus) run_one(input);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(seconds < 0.0 ? 0.0 : seconds);
  std::mt19937_64 rng(seed);
  long long done = 0;
  for (; runs < 0 ? seconds >= 0.0 : done < runs; ++done) {
    if (seconds >= 0.0 && std::chrono::steady_clock::now() >= deadline) break;
    run_one(mutate(corpus[rng() % corpus.size()], corpus, rng));
  }
  std::printf("standalone driver: %zu corpus inputs and %lld mutations (seed %llu) passed\n",
              corpus.size(), done, seed);
  return 0;
}
