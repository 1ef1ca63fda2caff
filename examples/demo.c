/* Frames on the virtual bus, between two processes.
 *
 *   norvalib-demo receive FILE   prints five frames from net 28, then replays their recording
 *   norvalib-demo send           sends five frames on net 27
 */
#include <norvalib/norvalib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { FrameCount = 5, TimeoutMs = 30000 };

#define CHECK(call) check(call, #call)

static void check(int32_t result, const char* call) {
  if (result == CanOk) return;
  fprintf(stderr, "%s gave %ld\n", call, (long)result);
  exit(EXIT_FAILURE);
}

static uint32_t open_net(uint32_t net) {
  uint32_t handle;
  CHECK(canOpen(net, 0, CanModeConnect, TimeoutMs, TimeoutMs, "demo", NULL, NULL, &handle));
  CHECK(canSetBaudrate(handle, CanBaud500k));
  CHECK(canSetFilterMode(handle, CanFilterNone));
  return handle;
}

static void print_frame(const char* what, const CanMessage* frame) {
  printf("%-8s %9.4f s  %03lX ", what, frame->timestamp / 10000.0, (unsigned long)frame->id);
  for (int i = 0; i < frame->length && i < 8; ++i) printf(" %02X", frame->data[i]);
  printf("\n");
}

static void send_frames(void) {
  const uint32_t handle = open_net(27);
  for (uint8_t i = 0; i < FrameCount; ++i) {
    const CanMessage frame = {.id = 0x100u + i, .length = 3, .data = {0xCA, 0xFE, i}};
    uint32_t count = 1;
    CHECK(canConfirmedTransmit(handle, &frame, &count));
  }
  CHECK(canClose(handle));
}

static void replay(uint32_t handle, const char* file) {
  CanMessage frame;
  uint32_t records, first_net;
  CHECK(canBufferOpenA(handle, CanReplayOwnNet, file, 0, &records, &first_net));
  for (uint32_t count = 1; canBufferRead(handle, &frame, &count) == CanOk; count = 1) {
    if (count == 1) print_frame("replayed", &frame);
  }
}

static void receive_frames(const char* file) {
  const uint32_t handle = open_net(28);
  uint32_t first_net;
  CHECK(canBufferStartA(handle, file, &first_net));
  printf("listening on net 28\n");
  fflush(stdout);

  for (int i = 0; i < FrameCount; ++i) {
    CanMessage frame;
    uint32_t count = 1;
    CHECK(canRead(handle, &frame, &count));
    print_frame("received", &frame);
  }
  CHECK(canBufferStop(handle));
  replay(handle, file);
  CHECK(canClose(handle));
}

int main(int argc, char** argv) {
  setApplicationFlags(CanAppDetailedErrors);
  if (argc == 2 && strcmp(argv[1], "send") == 0) {
    send_frames();
  } else if (argc == 3 && strcmp(argv[1], "receive") == 0) {
    receive_frames(argv[2]);
  } else {
    fprintf(stderr, "usage: %s send | receive FILE\n", argv[0]);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
