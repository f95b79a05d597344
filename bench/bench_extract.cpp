// Extraction throughput against the peer converters on the same files in one run (word vs
// docx2txt, OpenDocument text vs odt2txt, RTF vs unrtf --text, HTML vs html2text), and the "tn"
// analyzer's tokens per second over 100 MB of German text. Hostile markup (8 MiB of "&", of empty
// script elements, and a docx whose one member is 8 MiB of "&") against html2text and docx2txt on
// the same files. A workbook of 60,000 sheet members against Python's zipfile reading every
// member of it. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "extract/extract.h"
#include "ratio_reporter.h"
#include "tokenize/tokenize.h"

namespace {

namespace fs = std::filesystem;

// Times text extraction in-process and the peer tools as child processes on one set of generated
// files, then the tokenizer on generated text held in memory. The first benchmark that calls
// files() builds the whole set in a temporary folder, before its timed loop starts, and the folder
// goes away at program exit. ours and peer are the two shared loops, and the small BM_ functions
// only pair them with a file and a command. main prints the ratios by benchmark name after the
// runs, so a renamed function needs its name changed there too.
constexpr const char* kWords[] = {"Angebot",       "für",    "die",    "Sanierung", "der",
                                  "Pumpenstation", "Straße", "Häuser", "und",       "Brücken",
                                  "3,5",           "Meter",  "Größe",  "Prüfung"};

// Builds repeatable text without a random generator. Whole words are appended until the size is
// reached, so the result can be a few bytes longer than asked but does not end inside a UTF-8
// character.
std::string german_text(size_t bytes) {
  std::string out;
  // The extra 64 bytes leave room for the last word and its separator, so the string does not
  // reallocate.
  out.reserve(bytes + 64);
  for (size_t i = 0; out.size() < bytes; ++i) {
    // With 14 words, i * 7 alternates between two entries seven apart, and i / 13 moves the pair
    // on by one every 13 words. Words 0 and 1 are entries 0 and 7; word 13 is (91 + 1) % 14 = 8.
    out += kWords[(i * 7 + i / 13) % std::size(kWords)];
    // Every twelfth word ends a sentence and a line. The converters below turn those line ends
    // into paragraphs.
    out += i % 12 == 11 ? ".\n" : " ";
  }
  return out;
}

// Owns the temporary folder and the inputs in it. The constructor works in order: the plain text
// must be on disk before the Python script that reads it runs.
struct Files {
  fs::path dir;
  std::string docx, odt, rtf, html, amps, scripts, amps_docx, sheets;
  Files() {
    // mkdtemp overwrites the X characters in place, which is why it gets a writable string and not
    // a literal.
    std::string tmpl = (fs::temp_directory_path() / "bench-extract-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    std::string text = german_text(4 << 20);
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before Python opens it. The other unnamed streams here rely on the same thing.
    std::ofstream(dir / "text.txt") << text;
    docx = (dir / "a.docx").string();
    odt = (dir / "a.odt").string();
    // One script writes both documents from the same lines, one paragraph per line, so the word
    // and OpenDocument inputs carry equal text. It needs the Python modules docx and odf.
    std::string py =
        "import docx\nfrom odf.opendocument import OpenDocumentText\nfrom odf.text import P\n"
        "lines = open('" +
        (dir / "text.txt").string() +
        "', encoding='utf-8').read().split('\\n')\n"
        "d = docx.Document()\nfor l in lines: d.add_paragraph(l)\nd.save('" +
        docx +
        "')\n"
        "o = OpenDocumentText()\nfor l in lines: o.text.addElement(P(text=l))\no.save('" +
        odt + "')\n";
    std::ofstream(dir / "make.py") << py;
    std::system(("/usr/bin/python3 " + (dir / "make.py").string()).c_str());
    rtf = (dir / "a.rtf").string();
    std::string r = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 ";
    // The characters go in without escaping, which works because the sample words hold no braces
    // or backslashes.
    for (char c : german_text(4 << 20)) {
      if (c == '\n')
        r += "\\par\n";
      else
        r.push_back(c);
    }
    // The last brace closes the group opened by the RTF header.
    std::ofstream(rtf) << r << "}";
    html = (dir / "a.html").string();
    std::string h = "<html><head><style>p{}</style></head><body>";
    size_t n = 0;
    for (char c : german_text(4 << 20)) {
      // Line ends take turns: odd ones become a paragraph change, even ones a line break, so both
      // kinds of markup occur equally often.
      if (c == '\n')
        h += ++n % 2 ? "</p>\n<p>" : "<br/>";
      else
        h.push_back(c);
    }
    std::ofstream(html) << h << "</body></html>";
    amps = (dir / "amps.html").string();
    std::ofstream(amps) << std::string(8u << 20, '&');
    scripts = (dir / "scripts.html").string();
    std::ofstream out(scripts);
    // One element is 17 bytes, so the loop writes 493,447 of them, 9 bytes short of 8 MiB.
    for (size_t n = 0; n < (8u << 20) / 17; ++n) out << "<script></script>";
    // This stream has a name, so without the call its last bytes could stay buffered until the
    // constructor ends.
    out.close();
    amps_docx = (dir / "amps.docx").string();
    // Deflate shrinks the run of equal characters to a tiny file. The bytes per second of these
    // two benchmarks count that compressed size, not the 8 MiB inside.
    std::system(
        ("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" + amps_docx +
         "', 'w', zipfile.ZIP_DEFLATED); z.writestr('word/document.xml', '&' * (8 << 20)); z.close()\"")
            .c_str());
    sheets = (dir / "sheets.xlsx").string();
    // The quotes pass through two layers: the shell's double quotes strip the backslashes, and
    // Python sees plain quotes. The line breaks are needed too, since a for statement cannot
    // follow a semicolon in Python.
    std::system(
        ("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" + sheets +
         "', 'w', zipfile.ZIP_DEFLATED)\nfor k in range(1, 60001): z.writestr('xl/worksheets/sheet%d.xml' "
         "% k, '<row><c r=\\\"A1\\\"><v>%d</v></c></row>' % k)\nz.close()\"")
            .c_str());
  }
  ~Files() { fs::remove_all(dir); }
};

Files& files() {
  // A function-local static is built once, however often the library calls the benchmark functions
  // again to settle the iteration count.
  static Files f;
  return f;
}

void ours(benchmark::State& state, const std::string& path) {
  auto name = fs::path(path).filename().string();
  for (auto _ : state) {
    auto r = tolvenar::extract_text(path, name);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Uses the size of the input file, as peer does, so the two throughput figures can be compared
  // directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}

void peer(benchmark::State& state, const std::string& command, const std::string& path) {
  // The path comes last, so a command ending in "<" receives the file on standard input and the
  // others get it as an argument. The single quotes require a path without a single quote in it.
  std::string cmd = command + " '" + path + "' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("peer failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}

void BM_word(benchmark::State& s) { ours(s, files().docx); }
void BM_docx2txt(benchmark::State& s) { peer(s, "docx2txt <", files().docx); }
void BM_odt(benchmark::State& s) { ours(s, files().odt); }
void BM_odt2txt(benchmark::State& s) { peer(s, "odt2txt --encoding=UTF-8", files().odt); }
void BM_rtf(benchmark::State& s) { ours(s, files().rtf); }
void BM_unrtf(benchmark::State& s) { peer(s, "unrtf --text", files().rtf); }
void BM_html(benchmark::State& s) { ours(s, files().html); }
void BM_html2text(benchmark::State& s) { peer(s, "html2text -utf8", files().html); }

void BM_amps(benchmark::State& s) { ours(s, files().amps); }
void BM_amps_html2text(benchmark::State& s) { peer(s, "html2text -utf8", files().amps); }
void BM_scripts(benchmark::State& s) { ours(s, files().scripts); }
void BM_scripts_html2text(benchmark::State& s) { peer(s, "html2text -utf8", files().scripts); }
void BM_amps_docx(benchmark::State& s) { ours(s, files().amps_docx); }
void BM_amps_docx2txt(benchmark::State& s) { peer(s, "docx2txt <", files().amps_docx); }

void BM_sheets(benchmark::State& s) { ours(s, files().sheets); }
void BM_sheets_zipfile(benchmark::State& s) {
  peer(s,
       "/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); [z.read(n) for n in "
       "z.namelist()]'",
       files().sheets);
}

void BM_tn_tokens(benchmark::State& state) {
  // Static, so the 100 MiB are generated once and outside the timed loop.
  static const std::string text = german_text(100u << 20);
  tolvenar::tokenize::TnTokenizer tn;
  int64_t tokens = 0;
  for (auto _ : state) {
    auto stream = tn.token_stream(text);
    while (stream->advance()) ++tokens;
  }
  // kIsRate divides the total by the elapsed time, so the count must run on over the iterations
  // and not be reset.
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_word)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_docx2txt)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_odt)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_odt2txt)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_rtf)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_unrtf)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_html)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_html2text)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_amps)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_amps_html2text)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_scripts)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_scripts_html2text)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_amps_docx)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_amps_docx2txt)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_sheets)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_sheets_zipfile)->Unit(benchmark::kMillisecond)->Repetitions(3);
// A single pass over this much text is long enough to time, so the iteration count is fixed.
BENCHMARK(BM_tn_tokens)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_word", "BM_docx2txt");
  reporter.print_ratio("BM_odt", "BM_odt2txt");
  reporter.print_ratio("BM_rtf", "BM_unrtf");
  reporter.print_ratio("BM_html", "BM_html2text");
  reporter.print_ratio("BM_amps", "BM_amps_html2text");
  reporter.print_ratio("BM_scripts", "BM_scripts_html2text");
  reporter.print_ratio("BM_amps_docx", "BM_amps_docx2txt");
  reporter.print_ratio("BM_sheets", "BM_sheets_zipfile");
  benchmark::Shutdown();
  return 0;
}
