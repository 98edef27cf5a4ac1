// The save path's floor: what encode mode's saving costs with nothing else.
// Makes the same files as `zembrik FILE` (FILE's name up to its extension,
// then ".01.cmp.bin", ".02.cmp.bin", ... one for each 2048 bytes and one for
// the rest, empty or not), each saved atomically the plain way (a temporary
// file of its own name beside it, written, closed and renamed over the
// old), on one thread, and holding the piece's bytes as they are: no
// packing, no threads, no report.
//   zembrik_save_floor FILE
// bench/whole_process.sh times it beside the tool and `split -b 2048`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t PieceBytes = 2048;

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SaveAtomically(const std::string& path, const unsigned char* data, std::size_t size) {
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, data, size);
  if (close(fd) != 0 || !written) return false;
  return rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zembrik_save_floor FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> bytes;
  unsigned char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(in);
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  const std::string base =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
  const std::size_t pieces = bytes.size() / PieceBytes + 1;
  for (std::size_t k = 0; k < pieces; ++k) {
    char number[32];
    std::snprintf(number, sizeof number, ".%02zu.cmp.bin", k + 1);
    const std::size_t at = k * PieceBytes;
    const std::size_t size = std::min(PieceBytes, bytes.size() - at);
    if (!SaveAtomically(base + number, bytes.data() + at, size)) {
      std::perror((base + number).c_str());
      return 1;
    }
  }
  return 0;
}
