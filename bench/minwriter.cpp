// Baseline for the tilekvx benchmark: the least a writer of a set of files
// can do and still give tilekvx's guarantee. Each file's bytes, read from
// a file made before, go to a new file under a temporary name in the
// output's folder; all of them are flushed to the disk; then each is
// renamed over its name. POSIX only, as the benchmark is.
//
//     minwriter SOURCE OUTPUT [SOURCE OUTPUT]...

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static char *readall(const char *path, size_t *n)
{
	int fd = open(path, O_RDONLY);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0)
		return nullptr;
	*n = size_t(st.st_size);
	char *b = static_cast<char *>(malloc(*n ? *n : 1));
	bool ok = b && read(fd, b, *n) == ssize_t(*n);
	close(fd);
	if (!ok) {
		free(b);
		return nullptr;
	}
	return b;
}

enum { maxfiles = 4096 };
static int fds[maxfiles];
static char *temps[maxfiles];

int main(int argc, char **argv)
{
	int n = (argc - 1) / 2;
	if (argc < 3 || argc % 2 == 0 || n > maxfiles)
		return 1;
	for (int i = 0; i < n; i++) {
		size_t len;
		char *data = readall(argv[1 + 2 * i], &len);
		const char *out = argv[2 + 2 * i];
		size_t room = strlen(out) + 16;
		temps[i] = static_cast<char *>(malloc(room));
		if (!data || !temps[i])
			return 1;
		(void)snprintf(temps[i], room, "%s.tmpXXXXXX", out);
		fds[i] = mkstemp(temps[i]);
		if (fds[i] < 0 || write(fds[i], data, len) != ssize_t(len))
			return 1;
		free(data);
	}
	for (int i = 0; i < n; i++)
		if (fdatasync(fds[i]) != 0 || close(fds[i]) != 0)
			return 1;
	for (int i = 0; i < n; i++)
		if (rename(temps[i], argv[2 + 2 * i]) != 0)
			return 1;
	return 0;
}
