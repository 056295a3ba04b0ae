// Stands in for a Windows game under a compatibility layer: its command line names the Windows
// executable while the executable file itself is only mapped into the process.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return 3;
  if (::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) return 4;
  ::close(fd);
  ::sleep(60);
  return 0;
}
