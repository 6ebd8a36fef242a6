// A stand-in server whose output a test knows byte for byte. The panel starts a server
// with no arguments in its data folder, so its steps come from a file beside its own
// executable, named like it with ".steps" instead of ".exe": one step a line, run in order.
//   out TEXT | err TEXT        write TEXT to stdout | stderr in one write; TEXT takes the
//                              escapes \n \r \t \\ and \xHH, so any byte can be given
//   fill out|err COUNT CHAR [CHUNK]
//                              write COUNT copies of CHAR, in writes of CHUNK bytes (all
//                              in one write when CHUNK is left out)
//   sleep MS                   pause so many milliseconds
//   wait NAME                  wait until the file NAME exists (relative to the working
//                              directory)
//   touch NAME                 create the file NAME
//   where                      write "working directory|argument count" to stdout, the
//                              directory with forward slashes
//   input                      write " input ended" to stdout when its standard input is
//                              closed or has something to read, " input open" when a read
//                              would wait
//   exit CODE                  end with that status (0 when the steps run out)
// A step it cannot read ends it with status 2 and a word on stderr.
//
// Plain C++ and the system's calls only: it runs beside no libraries of the panel.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace {

std::filesystem::path ownExecutable()
{
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
#else
    return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

// Writes every byte, however many writes the stream takes for it.
bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
#ifdef _WIN32
        const int written = _write(fd, data, static_cast<unsigned>(size));
#else
        const ssize_t written = write(fd, data, size);
#endif
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool writeAll(int fd, const std::string &text)
{
    return writeAll(fd, text.data(), text.size());
}

// The text after the step's word, its escapes resolved.
bool unescape(const std::string &text, std::string &bytes)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            bytes += text[at];
            continue;
        }
        if (++at == text.size())
            return false;
        switch (text[at]) {
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 't':
            bytes += '\t';
            break;
        case '\\':
            bytes += '\\';
            break;
        case 'x':
            if (at + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[at + 2])))
                return false;
            bytes += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
            at += 2;
            break;
        default:
            return false;
        }
    }
    return true;
}

int streamNamed(const std::string &name)
{
    return name == "out" ? 1 : name == "err" ? 2 : -1;
}

// Whether a read of the standard input would return at once: it is closed, at its end or
// has bytes waiting.
bool inputEnded()
{
#ifdef _WIN32
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return true;
    if (GetFileType(input) != FILE_TYPE_PIPE)
        return true;
    DWORD waiting = 0;
    return !PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0;
#else
    pollfd input{0, POLLIN, 0};
    return poll(&input, 1, 0) != 0;
#endif
}

std::string workingDirectory()
{
    const std::u8string path = std::filesystem::current_path().generic_u8string();
    return std::string(path.begin(), path.end());
}

bool runStep(const std::string &line, int argc, int &exitCode, bool &done)
{
    const std::size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    std::istringstream arguments(rest);
    if (word == "out" || word == "err") {
        std::string bytes;
        return unescape(rest, bytes) && writeAll(streamNamed(word), bytes);
    }
    if (word == "fill") {
        std::string stream;
        std::size_t count = 0;
        char byte = 0;
        std::size_t chunk = 0;
        if (!(arguments >> stream >> count >> byte) || streamNamed(stream) < 0)
            return false;
        if (!(arguments >> chunk) || chunk == 0)
            chunk = count;
        const std::string block(chunk, byte);
        for (std::size_t left = count; left > 0; left -= std::min(left, chunk))
            if (!writeAll(streamNamed(stream), block.data(), std::min(left, chunk)))
                return false;
        return true;
    }
    if (word == "sleep") {
        int ms = 0;
        if (!(arguments >> ms))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    if (word == "wait") {
        while (!std::filesystem::exists(rest))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    }
    if (word == "touch")
        return std::ofstream(rest, std::ios::app).good();
    if (word == "where")
        return writeAll(1, workingDirectory() + '|' + std::to_string(argc - 1));
    if (word == "input")
        return writeAll(1, inputEnded() ? " input ended" : " input open");
    if (word == "exit") {
        done = true;
        return static_cast<bool>(arguments >> exitCode);
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    static_cast<void>(argv);
#ifdef _WIN32
    // The C runtime's text mode would write each "\n" as "\r\n": the bytes go out as given.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::filesystem::path steps = ownExecutable();
    steps.replace_extension(".steps");
    std::ifstream file(steps, std::ios::binary);
    if (!file) {
        writeAll(2, "no steps at " + steps.string() + '\n');
        return 2;
    }
    int exitCode = 0;
    bool done = false;
    for (std::string line; !done && std::getline(file, line);) {
        if (line.empty())
            continue;
        if (!runStep(line, argc, exitCode, done)) {
            writeAll(2, "cannot run the step: " + line + '\n');
            return 2;
        }
    }
    return exitCode;
}
