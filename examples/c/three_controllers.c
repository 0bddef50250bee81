/* SPDX-License-Identifier: MIT */
/* Three controllers in one program, each driven by a thread of its own through the context API
 * (kel900/controller.h): every thread opens its controller, reads its port A in a loop and closes
 * it. The three run at once; nothing one does waits for another.
 * Usage: three_controllers PORT PORT PORT   (each "COM7", a device path, socket://host:port, ...)
 * On Linux COM n is the device named by KEL900_COM<n>, e.g. KEL900_COM7=/dev/ttyUSB0. */
#include <kel900/controller.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

enum { kControllers = 3, kReads = 200 };

struct Work {
  const char *name;
  int32_t result; /* KEL_OK, or the first failure */
  char message[128];
  int reads;
  int32_t portA;
};

static void Run(struct Work *work) {
  kel_controller *controller = NULL;
  work->result = kel_open(work->name, 9600, &controller);
  if (work->result != KEL_OK) {
    snprintf(work->message, sizeof work->message, "cannot open");
    return;
  }
  work->result = kel_port_a_configure(controller, 0); /* every line an input */
  while (work->result == KEL_OK && work->reads < kReads) {
    work->result = kel_port_a_read(controller, &work->portA);
    if (work->result == KEL_OK) ++work->reads;
  }
  /* The message belongs to this controller: the other threads' calls never change it. */
  if (work->result != KEL_OK)
    snprintf(work->message, sizeof work->message, "%s", kel_message(controller));
  kel_close(controller);
}

#ifdef _WIN32
static DWORD WINAPI Thread(LPVOID work) {
  Run((struct Work *)work);
  return 0;
}
#else
static void *Thread(void *work) {
  Run((struct Work *)work);
  return NULL;
}
#endif

int main(int argc, char **argv) {
  if (argc != 1 + kControllers) {
    fprintf(stderr, "usage: %s PORT PORT PORT   (PORT: COM<n>, a device path or a URL)\n", argv[0]);
    return 2;
  }
  struct Work work[kControllers];
  memset(work, 0, sizeof work);
#ifdef _WIN32
  HANDLE threads[kControllers];
#else
  pthread_t threads[kControllers];
#endif
  for (int i = 0; i < kControllers; ++i) {
    work[i].name = argv[1 + i];
#ifdef _WIN32
    threads[i] = CreateThread(NULL, 0, Thread, &work[i], 0, NULL);
#else
    pthread_create(&threads[i], NULL, Thread, &work[i]);
#endif
  }
  int failed = 0;
  for (int i = 0; i < kControllers; ++i) {
#ifdef _WIN32
    WaitForSingleObject(threads[i], INFINITE);
    CloseHandle(threads[i]);
#else
    pthread_join(threads[i], NULL);
#endif
    if (work[i].result == KEL_OK) {
      printf("%s: %d reads, port A %d\n", work[i].name, work[i].reads, work[i].portA);
    } else {
      printf("%s: error %d: %s\n", work[i].name, KEL_STATUS_CODE(work[i].result), work[i].message);
      failed = 1;
    }
  }
  return failed;
}
