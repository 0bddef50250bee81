/* SPDX-License-Identifier: MIT */
/*
 * LD_PRELOAD shim for the Wine tests: gives pseudo-terminal slaves the modem lines they lack, so
 * that Wine drives a pty as it drives a real serial port.
 *
 * A Linux pty answers TIOCMGET, TIOCMSET, TIOCMBIS and TIOCMBIC with an error. Wine then ends every
 * WaitCommEvent after a millisecond or two with an empty mask and fails EscapeCommFunction. Here
 * those four requests on a pty slave read and write a per-pty record of the lines instead, wired
 * like a loopback plug (DTR shows as DSR and DCD, RTS as CTS), so that a test reading the modem
 * status through a second handle sees DTR rise at open and drop at close. Every other request goes
 * to the real ioctl. 32-bit Wine calls __ioctl_time64, so both entry points are covered.
 *
 * Build: cc -shared -fPIC -O2 -o pty_modem_shim.so pty_modem_shim.c -ldl (and with -m32 for
 * wine32).
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks glibc for RTLD_NEXT */
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

enum { kPtySlaveMajorFirst = 136, kPtySlaveMajorLast = 143, kMaxPtys = 64 };

struct pty_lines {
  dev_t device;
  int lines; /* TIOCM_DTR | TIOCM_RTS as set by the process */
};

static struct pty_lines table[kMaxPtys];
static int table_used;
static pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;

typedef int (*ioctl_fn)(int, unsigned long, ...);

static int is_pty_slave(int fd, dev_t *device) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  const unsigned int m = major(st.st_rdev);
  if (m < kPtySlaveMajorFirst || m > kPtySlaveMajorLast) return 0;
  *device = st.st_rdev;
  return 1;
}

/* The record of `device`, created with all lines low. Caller holds table_lock. */
static struct pty_lines *lines_of(dev_t device) {
  for (int i = 0; i < table_used; ++i) {
    if (table[i].device == device) return &table[i];
  }
  if (table_used == kMaxPtys) return NULL;
  table[table_used].device = device;
  table[table_used].lines = 0;
  return &table[table_used++];
}

static int loopback_status(int lines) {
  int status = lines & (TIOCM_DTR | TIOCM_RTS);
  if (lines & TIOCM_DTR) status |= TIOCM_DSR | TIOCM_CAR;
  if (lines & TIOCM_RTS) status |= TIOCM_CTS;
  return status;
}

/* 1 when the request was handled here (result in *result), 0 when it goes to the real ioctl. */
static int fake_modem_request(int fd, unsigned long request, void *argument, int *result) {
  if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC)
    return 0;
  dev_t device;
  if (!is_pty_slave(fd, &device)) return 0;
  int *value = argument;
  if (value == NULL) {
    errno = EFAULT;
    *result = -1;
    return 1;
  }
  pthread_mutex_lock(&table_lock);
  struct pty_lines *record = lines_of(device);
  if (record == NULL) {
    pthread_mutex_unlock(&table_lock);
    return 0;
  }
  const int settable = TIOCM_DTR | TIOCM_RTS;
  switch (request) {
    case TIOCMGET:
      *value = loopback_status(record->lines);
      break;
    case TIOCMSET:
      record->lines = *value & settable;
      break;
    case TIOCMBIS:
      record->lines |= *value & settable;
      break;
    default:
      record->lines &= ~(*value & settable);
      break;
  }
  pthread_mutex_unlock(&table_lock);
  *result = 0;
  return 1;
}

static int forward(const char *name, int fd, unsigned long request, void *argument) {
  ioctl_fn real = (ioctl_fn)dlsym(RTLD_NEXT, name);
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, request, argument);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *argument = va_arg(ap, void *);
  va_end(ap);
  int result;
  if (fake_modem_request(fd, request, argument, &result)) return result;
  return forward("ioctl", fd, request, argument);
}

/* NOLINTNEXTLINE(bugprone-reserved-identifier): the glibc entry point 32-bit Wine calls */
int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *argument = va_arg(ap, void *);
  va_end(ap);
  int result;
  if (fake_modem_request(fd, request, argument, &result)) return result;
  return forward("__ioctl_time64", fd, request, argument);
}
