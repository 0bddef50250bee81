/*
 * kel900.h - host library for the KEL900-X serial I/O controller.
 *
 * One controller per process, on one COM port. Every function is synchronous: it returns once its
 * commands have been answered or have timed out. While it waits for a reply it keeps dispatching the
 * calling thread's window messages (Windows); on Linux there is no message queue to pump.
 *
 * Threads: call the library from one thread, one call at a time, and never from a window-message
 * handler that runs while a library call is waiting.
 *
 * Results: most functions return 1 for success and 0 for failure; the functions that return a reading
 * (and IOPortConfigure, IOPortWrite) return -1 on failure. The outcome of the last operation is kept in
 * one process-wide status: KelGetError() gives its code (-1 = no error, 0 right after load), and
 * KelGetErrorMessage() its text. Reading the status changes nothing.
 *
 * Status codes:
 *   -1  no error (the empty message)
 *    0  "Motor Control Chip is NOT Ready" (chip not ready before a strobe; 0 is also the load value,
 *       there with no message)
 *  1-11 the controller's own error replies, "KEL900-X reports error: ..."
 *   25  "Commands cannot be sent before a COM port is open"
 *   26  "COM port timed out"
 *   29  "Returned value out of range"
 *   30  "KELNET address out of range (0..31)"
 *   31  "KELNET IC out of range (0, 1 or 3 {or BROAD})"
 *   32  "KELNET Broadcast parameter must be True or False"
 *   35  "COM port is NOT open"
 *   36  "Unable to open COM port"
 *   40  "Motor Control Chip is NOT Ready", or " Error of Communication " (12-bit KelAnalog)
 *   41  "Can not Write to Motor Control Chip"
 *   42  "Speed out of range!"
 *   43  "Motor Abortion Fail", "MotorAbort Fail" or "MotorAbort fail!"
 *   50  " Error of Communication " (the blanks belong to the message)
 *
 * Choices this library makes where the controller's documentation leaves freedom:
 *  - Arguments the library refuses before anything is sent (a NULL or over-long command text, a motor
 *    index outside 0..3) store code 5, "KEL900-X reports error: Value out of range or syntax error":
 *    the same answer the controller itself gives to a value it cannot take.
 *  - Reply deadlines are compared wrap-safe, so waits behave the same across the 49.7-day wrap of the
 *    32-bit millisecond tick.
 *  - Waits block (they do not spin the CPU): a reply wait wakes as soon as the reply is complete or the
 *    deadline passes; fixed pauses sleep.
 *
 * Linux: COM port n is the device named by the environment variable KEL900_COM<n> when it is set
 * (for example KEL900_COM7=/dev/ttyUSB0 or a /dev/serial/by-id/... link), else /dev/ttyS<n-1>. The port
 * is opened exclusively (TIOCEXCL and an flock lock): a second opener is refused, as on Windows. Set
 * KEL900_DEBUG to see the library's debug lines on stderr. Unloading the library (dlclose, process
 * exit) closes an open port.
 */
#ifndef KEL900_H
#define KEL900_H

#include <stdint.h>

#if defined(_WIN32)
#define KEL_API __stdcall
#else
#define KEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Port management ------------------------------------------------------------------------ */

/* Opens COM port `port` at 9600 baud (closing any open port first). 1 when open, after a 300 ms pause;
 * 0 with status 36 when the port cannot be opened (absent, in use, refused). Never clears the status:
 * on success it keeps whatever an earlier call left. */
int32_t KEL_API PortOpen(int32_t port);

/* As PortOpen, at `baudRate`. The line runs at the standard rate that baudRate / 100 names (300, 1200,
 * 2400, 4800, 9600, 19200, 38400, 57600 or 115200; 19250 runs at 19200); any other rate (99, 0,
 * negative, 14400) keeps the previous line rate. KelGetBaudRate() reports baudRate exactly as given, and
 * reply time-outs are computed from it. */
int32_t KEL_API PortConfigure(int32_t port, int32_t baudRate);

/* Closes the open port after a 300 ms pause: 1. With no port open: 0 and status 35, no pause.
 * Also returns 1 for a port whose device has gone away (unplugged) since it was opened. */
int32_t KEL_API PortClose(void);

/* The port number last given to PortOpen/PortConfigure (1 before any), also when that open failed. */
int32_t KEL_API KelGetPort(void);

/* The baud rate last asked for, unnormalised (9600 before any open; PortOpen resets it to 9600). */
int32_t KEL_API KelGetBaudRate(void);

/* ---- Command channel ------------------------------------------------------------------------ */

/* Sends one command line (the text and a CR) and waits for the controller's prompt '>'.
 * 1 for a normal reply; a number in it (from its third character on) becomes KelGetValue().
 * 0 on failure:
 *   25  no port open (or never opened);
 *   26  no reply: the first wait (at least 350 ms) and, after a CR and the command again, three
 *       retry waits (at least 200 ms each) expired: about 950 ms at 9600 baud and above;
 *   1-11 the controller's error reply; an error character the library does not know leaves the
 *       status cleared (-1).
 * Framing: a text starting with '@' sends the single byte '@'; a text starting with CR, or the empty
 * text, sends one CR. Texts starting with '?', or whose first four characters spell "help" in any case,
 * are refused: 0, nothing sent, status cleared (-1).
 * A NULL text, or a text longer than 62 characters, is refused: 0, nothing sent, status 5.
 * Reply texts are cut to their first 31 characters (after the controller's CR, LF, BEL, 'H' and 'L'
 * are dropped) before they are read. Reply waits scale with the requested baud rate (3.3 s at 300
 * baud); a requested rate of 0 or below uses the minimum waits. */
int32_t KEL_API KelCommand(const char *command);

/* KelCommand for Visual Basic style callers: same argument, same result. */
int32_t KEL_API KelCommandvb(const char *command);

/* Sends "B<rate>" and, when the controller accepts it, moves the PC side to the new rate and sends a
 * CR there. 1 on success; 1 at once, sending nothing, when the rate is already the requested one (also
 * with the port closed). 0 with the failing command's status otherwise (error reply 9 changes
 * nothing); 25 if no port was ever opened. */
int32_t KEL_API KelChangeBaudRate(int32_t baudRate);

/* ---- Status --------------------------------------------------------------------------------- */

/* The status code: -1 no error; 0 right after load; otherwise the table above. */
int32_t KEL_API KelGetError(void);

/* The status message, NUL-terminated, in a library buffer that the next call overwrites (same address
 * every call). Empty when there is no message. */
const char *KEL_API KelGetErrorMessage(void);

/* Copies the status message into `buffer` (at least 86 chars: the longest message and its NUL), or a
 * single NUL when there is none. Returns 1. A NULL buffer is left alone (still 1). */
int32_t KEL_API KelGetErrorMessageVb(char *buffer);

/* The number read from the last reply that carried one (0 at load). */
int32_t KEL_API KelGetValue(void);

/* Interrupt latches: return 1 if the latch was set, then clear it. Nothing in this library sets them
 * (the controller's 'H' and 'L' characters are dropped from replies), so both always return 0. */
int32_t KEL_API KelIntStatusH(void);
int32_t KEL_API KelIntStatusL(void);

/* ---- Analog input (ADC on the SPI port) ----------------------------------------------------- */

/* Fixed-resolution conversions of `channel`: 1 with the reading in KelGetAnalogValue(), 0 on failure
 * (the analog value is -1 while a conversion runs; an out-of-range reading, code 29, is kept). */
int32_t KEL_API KelAnalog8(int32_t channel);
int32_t KEL_API KelAnalog10(int32_t channel);
int32_t KEL_API KelAnalog12(int32_t channel);

/* Generic conversion at `resolution` 8, 10 or 12 (pulses port C bit 6 first): the reading, or -1. */
int32_t KEL_API KelAnalog(int32_t resolution, int32_t channel);

/* The last analog reading (0 at load). Sends nothing. */
int32_t KEL_API KelGetAnalogValue(void);

/* Holds port C bit 6 high for 200 ms: 1 once done, 0 if its first command ("pcc223") fails. */
int32_t KEL_API KelResetADC(void);

/* ---- Port A and KELNET (RS-485) ------------------------------------------------------------- */

/* Sets up the KELNET bus and addresses module 0 on IC 1. 1 or 0 (26 when a set-up step fails). */
int32_t KEL_API KelInitialize485(void);

/* Puts address (0..31) + 32 * ic (1..3) + 128 * broadcast (0 or 1) on port A. 1 or 0 (30, 31, 32 for a
 * bad argument, nothing sent). */
int32_t KEL_API KelAddress485(int32_t address, int32_t ic, int32_t broadcast);

/* Port A direction (set bit = output): 1, or -1 (50). The mask applies to IOPortRead even when the
 * controller refused it. */
int32_t KEL_API IOPortConfigure(int32_t mask);

/* Port A with the output lines masked off, or -1 (50). */
int32_t KEL_API IOPortRead(void);

/* Writes port A: 1, or -1 (50). */
int32_t KEL_API IOPortWrite(int32_t value);

/* ---- Motors (motor control chip on ports B and C) ------------------------------------------- */

/* Hands a text command to motor `motor` (0..3) byte by byte, ending with a CR ('Q' goes alone, no CR).
 * 1 when every byte was taken; 0 with 40 (chip not ready before the first byte), 0 (not ready before a
 * strobe), 41 (byte not acknowledged) or the failing transaction's code. */
int32_t KEL_API MotorCommand(int32_t motor, const char *command);

/* The recorded position of the motor (2147483647 while unknown). Sends nothing. */
int32_t KEL_API MotorGetPosition(int32_t motor);

int32_t KEL_API MotorInit(void);
int32_t KEL_API MotorReset(int32_t motor);
/* 1 at home, 0 not, -1 on failure. */
int32_t KEL_API MotorGetHomeFlag(int32_t motor);
/* 1 ready, 0 not, -1 on failure. */
int32_t KEL_API MotorGetReadyFlag(int32_t motor);

int32_t KEL_API MotorNumberStep(int32_t motor, int32_t steps);
/* Programs the step rate. 0 with code 42 for a speed out of range (also 0, negative, infinite, NaN). */
int32_t KEL_API MotorSpeed(int32_t motor, double speed, int32_t divisor, double factor);
/* 1 = positive ("+"), any other value negative ("-"). */
int32_t KEL_API MotorDirection(int32_t motor, int32_t direction);
int32_t KEL_API MotorGo(int32_t motor);
int32_t KEL_API MotorJog(int32_t motor);
int32_t KEL_API MotorPowerOn(int32_t motor);
int32_t KEL_API MotorPowerOff(int32_t motor);

int32_t KEL_API MotorAbort(int32_t motor);
int32_t KEL_API MotorStop(int32_t motor);
/* Trigger enables for motors 0..3 (non-zero = enabled). */
int32_t KEL_API MotorTrigger(int32_t enable0, int32_t enable1, int32_t enable2, int32_t enable3);
int32_t KEL_API MotorPause(int32_t motor);
int32_t KEL_API MotorContinue(int32_t motor);
/* Bits 0..3: trigger enabled for motors 0..3. Sends nothing. */
int32_t KEL_API MotorGetTrigMask(void);

#ifdef __cplusplus
}
#endif

#endif /* KEL900_H */
