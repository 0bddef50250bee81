// SPDX-License-Identifier: MIT
// The overview and its tables are laid out by hand: kept out of clang-format's reflow.
// clang-format off
/**
 * @file
 * kel900.h - host library for the KEL900-X serial I/O controller.
 *
 * One controller per process, on one COM port: the library's default controller
 * (kel900/controller.h opens any number of others, each behind a handle of its own). Every function
 * is synchronous: it returns once its commands have been answered or have timed out. While it waits
 * for a reply it keeps dispatching the calling thread's window messages (Windows): what the queue
 * holds when each wait begins, and each message as it arrives during the wait (one that comes in
 * the instant the reply completes may be left for the application's own loop); on Linux there is
 * no message queue to pump.
 *
 * Threads: the library takes one call at a time. A call made from another thread while one is
 * running waits until that one has returned. A call from the same thread made while a call waits
 * (a window-message handler that a reply wait or PortClose's wait for the receive thread
 * dispatches, or a signal handler that interrupts a wait) is refused with status 51 when it would
 * talk to the controller or change what the library holds (it returns its failure value at once,
 * changes nothing else and writes a debug line; once the handler is done the outer call's status
 * is put back); KelGetPort, KelGetBaudRate, MotorGetPosition, MotorGetTrigMask and the getters
 * (KelGetError, KelGetErrorMessage, KelGetValue, KelGetAnalogValue, KelIntStatusH/L) never wait for
 * a running call and may be called from any thread at any time. The status and the last values
 * are process-wide: a thread that wants its own call's outcome must not let other threads call in
 * between (the readings that functions return, such as IOPortRead's, are always their own).
 *
 * Results: most functions return 1 for success and 0 for failure; the functions that return a
 * reading (and IOPortConfigure, IOPortWrite) return -1 on failure. The outcome of the last
 * operation is kept in one process-wide status: KelGetError() gives its code (-1 = no error, 0
 * right after load), and KelGetErrorMessage() its text. Reading the status changes nothing.
 *
 * Status codes:
 *   -1  no error (the empty message)
 *    0  "Motor Control Chip is NOT Ready" (chip not ready before a strobe; 0 is also the load
 *       value, there with no message)
 *   1-11 the controller's own error replies, "KEL900-X reports error: ..."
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
 *   50  " Error of Communication " (the blanks belong to the message); also a read (IOPortRead,
 *       the analog reads, the motor queries) whose answer carries no number
 *   51  "Call refused: the library is waiting for the controller on behalf of another call"
 *       (a call made from a window-message or signal handler during another call's wait: it
 *       would take that call's answer)
 *   52  "Reply too long: the controller's answer did not fit the reply buffer" (more than 510
 *       characters before the prompt, not counting CR, LF, BEL, 'H' and 'L': the value is
 *       left as it was, and the answer still counts as the command's, so nothing is sent again)
 *
 * Choices this library makes where the controller's documentation leaves freedom:
 *  - Arguments the library refuses before anything is sent (a NULL or over-long command text, a
 *    motor index outside 0..3) store code 5, "KEL900-X reports error: Value out of range or syntax
 *    error": the same answer the controller itself gives to a value it cannot take.
 *  - Reply deadlines are compared wrap-safe, so waits behave the same across the 49.7-day wrap of
 *    the 32-bit millisecond tick.
 *  - Waits block (they do not spin the CPU): a reply wait wakes as soon as the reply is complete or
 *    the deadline passes; fixed pauses sleep. Every wait ends by its deadline whatever the peer
 *    sends: a network peer that streams bytes without a pause holds no call past its bound.
 *  - Bytes the controller sends between commands (a late answer, chatter) are read, and stamped in
 *    the trace, before the next command's line goes out, or at most 200 ms after they arrive when
 *    no command follows sooner (20 ms while an earlier command is still owed its answer). Between
 *    commands that follow each other within 200 ms the library's receive thread stays asleep.
 *  - A port whose device goes away while open (a USB adapter unplugged) stays "open": commands fail
 *    with 26 after their normal time-out, PortClose returns 1, and PortOpen succeeds again once the
 *    device is back.
 *  - Reply numbers beyond the 32-bit range saturate at INT32_MIN / INT32_MAX.
 *  - Every write ends within a bound that follows the rate the line runs at (also after
 *    KelChangeBaudRate): 19200 / rate ms per byte (none from 38400 up) plus 500 ms. A line that
 *    takes no bytes (a peer holding flow control) fails the command with 26 instead of blocking.
 *  - fork: only the process that opened the port uses it. In a child, PortClose and the library's
 *    unload at exit close only the child's copies of the descriptors (PortClose returns 1); the
 *    parent's port, line settings and receive thread are not touched; a command in the child is
 *    refused with 25 (no port is open in that process) and writes nothing, and an open of the same
 *    port in the child is refused (36) while the parent holds it.
 *  - A failed open keeps code 36 and its message; the debug output names the device and the
 *    system's reason (for example "Permission denied" or "in use by another process").
 *
 * Linux: COM port n is the device named by the environment variable KEL900_COM<n> when it is set
 * (for example KEL900_COM7=/dev/ttyUSB0 or a /dev/serial/by-id/... link), else /dev/ttyS<n-1>. The
 * port is opened exclusively with an flock lock, which every opener through this library honours
 * (root too) and which the kernel drops when its holder dies: a second opener is refused, as on
 * Windows. A real serial device is also marked TIOCEXCL against other programs; a pseudo-terminal
 * is not, since it would keep that mark after a killed holder and lock out every later user. Set
 * KEL900_DEBUG (not empty, not 0) to see the library's debug lines on stderr. Unloading the library
 * (dlclose, process exit) closes an open port.
 *
 * Network ports (Linux and Windows): KEL900_COM<n> may be socket://host:port (raw TCP) or
 * rfc2217://host:port (telnet with RFC 2217); on Windows an unset KEL900_COM<n> is `\\.\COM<n>`. A
 * malformed value fails to open (36). The connect is bounded (3 s: unreachable or refused is 36);
 * a server that accepts but refuses the device (ser2net's "Port already in use") is not an open
 * port: socket:// waits 100 ms after the connect for such a refusal, inside the open's 300 ms pause
 * (which counts from the connect, for rfc2217:// too). RFC 2217 carries the line settings, DTR and
 * purges of every open and the rate of PortConfigure and KelChangeBaudRate, each answer awaited up
 * to 2 s (the open's answers inside its pause, unless they take longer than it); it asks for
 * no modem-state notifications (mask 0, its answer not awaited) and answers any notification at
 * once with a telnet NOP. Raw TCP has no line settings (the server's rate applies). A dropped
 * connection behaves like an unplugged device, and so does an RFC 2217 server that breaks the
 * telnet protocol (an unasked compressed stream, a subnegotiation longer than 16 KB, a malformed
 * command): none of what it sent reaches a reply.
 *
 * Loopback port (Linux and Windows): KEL900_COM<n>=loop:// (any case, nothing after it) opens no
 * device: a controller inside the process answers every line at once with a bare prompt, so a
 * command succeeds and a read has no value. The library's own tests play scripted controllers
 * through it.
 */
// clang-format on
#ifndef KEL900_H
#define KEL900_H

#include <stdint.h>

#include "kel900_version.h"

#if defined(_WIN32)
#define KEL_API __stdcall
#else
#define KEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Port management ------------------------------------------------------------------------ */

/** Opens COM port `port` at 9600 baud (closing any open port first). 1 when open, after a pause
 * that ends 300 ms after the port opened; 0 with status 36 when the port cannot be opened (absent,
 * in use, refused). Never clears the status: on success it keeps whatever an earlier call left. */
int32_t KEL_API PortOpen(int32_t port);

/** As PortOpen, at `baudRate`. The line runs at the standard rate that baudRate / 100 names (300,
 * 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200; 19250 runs at 19200); any other rate (99,
 * 0, negative, 14400) keeps the previous line rate. KelGetBaudRate() reports baudRate exactly as
 * given, and reply time-outs are computed from it. */
int32_t KEL_API PortConfigure(int32_t port, int32_t baudRate);

/** Closes the open port after a 300 ms pause: 1. With no port open: 0 and status 35, no pause.
 * Also returns 1 for a port whose device has gone away (unplugged) since it was opened. */
int32_t KEL_API PortClose(void);

/** The port number last given to PortOpen/PortConfigure (1 before any), also when that open failed.
 */
int32_t KEL_API KelGetPort(void);

/** The baud rate last asked for, unnormalised (9600 before any open; PortOpen resets it to 9600).
 */
int32_t KEL_API KelGetBaudRate(void);

/* ---- Command channel ------------------------------------------------------------------------ */

/** Sends one command line (the text and a CR) and waits for the controller's prompt '>'.
 * 1 for a normal reply; a number in it (from its third character on) becomes KelGetValue().
 * 0 on failure:
 *   25  no port open (or never opened);
 *   26  no reply: the first wait (at least 350 ms) and, after a CR and the command again, three
 *       retry waits (at least 200 ms each) expired: about 950 ms at 9600 baud and above;
 *   1-11 the controller's error reply; an error character the library does not know leaves the
 *       status cleared (-1);
 *   52  the answer was too long for the reply buffer (below);
 *   51  called from a handler during another call's wait.
 * Framing: a text starting with '@' sends the single byte '@'; a text starting with CR, or the
 * empty text, sends one CR. Texts starting with '?', or whose first four characters spell "help" in
 * any case, are refused: 0, nothing sent, status cleared (-1). A NULL text, or a text longer than
 * 62 characters, is refused: 0, nothing sent, status 5. Line breaks: a CR or LF followed by other
 * characters would send two command lines, so such a text is refused the same way (0, nothing sent,
 * status 5); CRs and LFs that end the text are dropped ("PRA\r" sends "PRA" and its one CR). A text
 * that starts with CR stays one lone CR. Reply texts are cut to their first 31 characters (after
 * the controller's CR, LF, BEL, 'H' and 'L' are dropped) before they are read; a NUL byte received
 * is dropped alone. Reply waits scale with the requested baud rate (3.3 s at 300 baud), never
 * beyond those of 300 baud (a requested rate of 110 or 1 waits as 300 does); a requested rate of 0
 * or below uses the minimum waits.
 *
 * Whose reply: every line sent (the command, a lone CR, '@') is answered by one prompt, in order,
 * and the library keeps a ledger of the lines it sent: each prompt that arrives closes the oldest
 * line still open, and a command's result comes only from the answers to its own lines, never
 * from another command's, as long as every answer arrives within the bound below:
 *  - a command's answers begin after its first line is sent: what arrives while no line is owed an
 *    answer (a banner at open, chatter, noise or a second prompt after an answer) is discarded, not
 *    joined to the next answer (the trace counts it as "discarded"). Only prompts count as
 *    arrivals: chatter ('H', 'L', BEL), noise and NULs never do;
 *  - an answer of more than 510 characters before its prompt (CR, LF, BEL, 'H' and 'L' not
 *    counted) fails the command with 52: its number or error character cannot be trusted. The
 *    value is left as it was and the answer is counted as the line's own, so nothing is sent again;
 *  - the retry: when the first wait passes unanswered, a CR goes out; the command goes out again
 *    only when the first retry wait passes without its own answer known (a late answer is not a
 *    lost line, so a read that consumes data, such as the converter's "PRS", does not run twice).
 *    The call returns as soon as its own answer is known: the first answer to its lines that is not
 *    a bare prompt (the CR's answer is one), or two bare prompts (a write carried out: by the
 *    command, or by its copy when the command's line was lost). One bare prompt alone may be the
 *    CR's: a write whose one bare answer comes during the first retry wait is sent again rather
 *    than reported done when it may have been lost (the controller then carries it out twice, as
 *    it would any repeated write). While answers keep coming the wait goes on past the three retry
 *    waits (a first and a retry wait after each answer, within the bound), so a write answered up
 *    to 950 ms late at 9600 baud returns 1 (900 ms late: after about 1.25 s); a command whose
 *    own answer cannot be told by then fails with 26 rather than report a success;
 *  - the bound: an answer owed to a line of an earlier call is discarded as it arrives, up to two
 *    whole commands' time after its line was sent (1.9 s at 9600 baud, 26.7 s at 300); a line not
 *    answered by then is written off (a debug line and a "writeoff" trace record tell of it), and
 *    an answer later than that may be taken for a later command's. One line has a shorter bound:
 *    when a write's copy went out and two bare prompts answered it, the two were either the
 *    command's and the CR's (the copy's answer is still to come) or, the command lost, the CR's and
 *    the copy's (nothing more comes). The copy left the PC one retry wait after the CR (200 ms at
 *    9600), and the controller answers in order, so its answer follows the CR's within that wait
 *    and 150 ms, unless the controller's answer time grew by more than 150 ms from the CR to the
 *    copy: the copy's line is written off one first wait after the call returns (350 ms at 9600),
 *    or a retry wait and 150 ms after it where that is longer (the slow rates: 983 ms at 1200);
 *  - a command is sent at once, also when lines of earlier calls are still owed, as long as the
 *    answers show them late rather than lost. After a command that got no answer at all (a
 *    controller switched off, unplugged or reset), or one whose answers cannot be told from owed
 *    ones, the next call waits until those lines are answered or written off before it sends, so
 *    a controller that is back answers it at once, sent once. A dead controller thus costs the
 *    first command its 950 ms at 9600 baud and each later one about 2.45 s (the owed lines' bound
 *    after the previous copy, then its own 950 ms); 33 s at 300 baud. After the lost line of a
 *    write the next call waits that shorter bound at most. KelChangeBaudRate always waits so
 *    before it sends "B";
 *  - PortOpen and PortConfigure purge the line: nothing sent before is owed an answer;
 *  - a write that cannot go out whole within its bound fails the command with 26 at once. */
int32_t KEL_API KelCommand(const char *command);

/** KelCommand for Visual Basic style callers: same argument, same result. */
int32_t KEL_API KelCommandvb(const char *command);

/** Sends "B<rate>" and, when the controller accepts it, moves the PC side to the new rate and sends
 * a CR there. 1 on success; 1 at once, sending nothing, when the rate is already the requested one
 * (also with the port closed). 0 with the failing command's status otherwise (error reply 9 changes
 * nothing); 25 if no port was ever opened. */
int32_t KEL_API KelChangeBaudRate(int32_t baudRate);

/* ---- Status --------------------------------------------------------------------------------- */

/** The status code: -1 no error; 0 right after load; otherwise the table above. */
int32_t KEL_API KelGetError(void);

/** The status message, NUL-terminated, in a library buffer that the next call overwrites (same
 * address every call). Empty when there is no message. */
const char *KEL_API KelGetErrorMessage(void);

/** Copies the status message into `buffer` (at least 86 chars: the longest message and its NUL), or
 * a single NUL when there is none. Returns 1. A NULL buffer is left alone (still 1). */
int32_t KEL_API KelGetErrorMessageVb(char *buffer);

/** The number read from the last reply that carried one (0 at load). */
int32_t KEL_API KelGetValue(void);

/**@{*/
/** Interrupt latches: return 1 if the latch was set, then clear it. Nothing in this library sets
 * them (the controller's 'H' and 'L' characters are dropped from replies), so both always return 0.
 */
int32_t KEL_API KelIntStatusH(void);
int32_t KEL_API KelIntStatusL(void);
/**@}*/

/* ---- Analog input (ADC on the SPI port) ----------------------------------------------------- */

/**@{*/
/** Fixed-resolution conversions of `channel` (not range-tested: the control byte channel * 16, plus
 * 12 at 12 bits, is sent as computed, wrapping in 32 bits). 1 with the reading in
 * KelGetAnalogValue(), 0 on failure. KelAnalog8 reads one byte and takes it as it is; KelAnalog10
 * and KelAnalog12 read three (a dummy, the high byte, the low byte) and accept 0..1023 and 0..4095.
 * The analog value is -1 from the start of the conversion until its reading is stored; an
 * out-of-range reading is stored too (0, code 29). A failed read returns 0 with that transaction's
 * status, leaving -1. When the control byte is not accepted, "pcsa128" and an empty line follow and
 * the reads go on (a clear status if they succeed). 25 (analog value untouched) when no port was
 * ever opened; after PortClose each command fails with 25. */
int32_t KEL_API KelAnalog8(int32_t channel);
int32_t KEL_API KelAnalog10(int32_t channel);
int32_t KEL_API KelAnalog12(int32_t channel);
/**@}*/

/** Generic conversion at `resolution` 8, 10 or 12: first "pcsa128", an empty line, and a pulse of
 * port C bit 6 (read with "PRC", written back with bit 6 set, then cleared). Returns the reading,
 * or -1. Only the 10- and 12-bit readings are stored in KelGetAnalogValue() (an out-of-range one
 * too, with code 29); the 8-bit reading is returned without a range test and leaves it alone. On
 * failure the failing transaction's status, except at 12 bits: " Error of Communication " with code
 * 50 (control byte, second read) or 40 (first or third read). Any other resolution: -1 with a clear
 * status, after the pulse. 25 when no port was ever opened. */
int32_t KEL_API KelAnalog(int32_t resolution, int32_t channel);

/** The last analog reading (0 at load). Sends nothing. */
int32_t KEL_API KelGetAnalogValue(void);

/** Resets the converter: configures port C ("pcc223") and holds bit 6 high for 200 ms ("pwc92",
 * then "pwc28"). The 200 ms is a plain sleep: no window messages are dispatched. 1 once done (the
 * two writes' results are not checked; the status is that of the last one), 0 with that command's
 * status if "pcc223" fails. */
int32_t KEL_API KelResetADC(void);

/* ---- Port A and KELNET (RS-485) ------------------------------------------------------------- */

/** Sets up the KELNET bus and addresses module 0 on IC 1: "PCA255", "PWA224" and an empty line
 * (results not checked), "PCSA132", "PCSA128", then KelAddress485(0, 1, 0). 1 or 0. A failed
 * "PCSA132" or "PCSA128" is reported as 26 "COM port timed out", whatever the cause (also when no
 * port was ever opened); otherwise the result and status of KelAddress485. Leaves IOPortRead's mask
 * alone. */
int32_t KEL_API KelInitialize485(void);

/** Puts address (0..31) + 32 * ic (1..3) + 128 * broadcast (0 or 1) on port A ("PWA<byte>"), then
 * an empty line, whose result and status are the function's (the write's own reply is not checked).
 * 0 without sending anything for: no port ever opened (25), then, tested in this order, a bad
 * address (30), IC (31) or broadcast (32). */
int32_t KEL_API KelAddress485(int32_t address, int32_t ic, int32_t broadcast);

/** Port A direction (set bit = output): "PCA<mask>", sent as given. 1, or -1 with 50 " Error of
 * Communication " whatever the transaction reported. The mask is kept for IOPortRead from this call
 * on, even when the controller refused it; 0 until the first call. -1 with 25 (mask unchanged) when
 * no port was ever opened. */
int32_t KEL_API IOPortConfigure(int32_t mask);

/** Port A ("PRA") with the bits of the last IOPortConfigure mask cleared, or -1 with 50 (25 when no
 * port was ever opened). */
int32_t KEL_API IOPortRead(void);

/** Writes port A ("PWA<value>", sent as given): 1, or -1 with 50 (25 when no port was ever opened).
 */
int32_t KEL_API IOPortWrite(int32_t value);

/* ---- Motors (motor control chip on ports B and C) ------------------------------------------- */

/** @file
 * @par Motors
 * Motors 0..3, driven by the motor control chip behind ports B and C. Call MotorInit once the port
 * is open. For every motor the library records a direction, a position in steps (2147483647 =
 * unknown, the value at load), a step count, a jog flag and a trigger enable. The position is
 * bookkeeping, never read from the chip: a "G" moves it at once to where the motor will be when the
 * move ends. A motor index outside 0..3 is refused before anything is sent, with status 5 and no
 * bookkeeping touched: the result is 0, or -1 for MotorGetHomeFlag and MotorGetReadyFlag, or
 * 2147483647 for MotorGetPosition. With no port open the functions that talk to the controller fail
 * with 25. */

/** Hands the text `command` to motor `motor` byte by byte (each character on port B, strobed with
 * port C), then a CR. A text starting with 'Q' hands over the single 'Q' (it stops a jog) and
 * nothing else. Characters 128..255 go to port B as -128..-1. Clears the status. 1 when every byte
 * was taken (a failed strobe release after the CR is not reported: 1, with that transaction's
 * status). 0 with: 40  chip not ready within 300 ms before the first byte (nothing written to port
 * B); 0  chip not ready within 300 ms before a later strobe; 41  chip did not take a strobed byte
 * within 300 ms (strobe left low); the failing transaction's code (25, 26, 1-11); 5  a NULL text,
 * or a CR or LF inside the text (nothing sent). CRs and LFs that end the text are dropped, as
 * KelCommand drops them ("G\r" hands over "G" and its one CR). Bytes already taken stay in the
 * chip. Only a text handed over in full is recorded, by its first character: '+' and '-' set the
 * direction, "N <n>" the step count (read from the third character on, so "N100" records 0), 'G'
 * moves the position by the step count in the recorded direction, 'O' by one step, 'J' marks a
 * jog, 'F' the prescale ("F 4" and "F4" alike) that MotorSpeed's R/S branch relies on. A known
 * position wraps around in 32 bits (-2147483648 - 1 gives 2147483647); an unknown one (2147483647)
 * stays unknown through 'G' and 'O' until MotorInit, MotorReset or MotorGetHomeFlag at home makes
 * it known: a step count added to "unknown" is no position. */
int32_t KEL_API MotorCommand(int32_t motor, const char *command);

/** The recorded position of `motor`: 2147483647 while unknown (at load, after MotorAbort). Sends
 * nothing and leaves the status alone (except for a refused index, above). */
int32_t KEL_API MotorGetPosition(int32_t motor);

/** Brings the chip to a known state: "pwc15", then "pwb15", "pcb127", "pwc156", "pcc223", "pwc8" to
 * "pwc11" (all triggers disabled, each motor's reset and abort lines low in turn), a 100 ms pause,
 * then "pwc24" to "pwc27". Clears the status. 1, or 0 at the first failing command with its status.
 * Once "pwc15" has been answered every motor's bookkeeping is reset: position 0, direction
 * positive, no jog, trigger disabled; step counts are kept. Leaves motor 3 selected with its reset
 * line low until the next motor function writes port C. */
int32_t KEL_API MotorInit(void);

/** Holds motor `motor`'s reset line low for at least 100 ms ("prc", then port C 28+m, 24+m, 28+m;
 * "prc" only needs an answer, a bare prompt will do). Clears the status. 1: position 0, direction
 * positive, no jog (trigger enable and step count kept). 0 at the first failing transaction, with
 * its status and the bookkeeping unchanged. */
int32_t KEL_API MotorReset(int32_t motor);

/** Reads motor `motor`'s home input (port C bit 5, low at home). Clears the status. 0 when not at
 * home (nothing more is sent). 1 at home: the position becomes 0, a jog is stopped with 'Q' (the
 * jog counts as over only if the 'Q' was taken), then the abort line is held low until the chip is
 * ready, for at most 100 ms; neither the 'Q' nor the pulse is reported. -1 when the motor select
 * write fails, or when the read of port C fails: then nothing more is sent and the motor table is
 * unchanged (the failing transaction's status either way). */
int32_t KEL_API MotorGetHomeFlag(int32_t motor);

/** Selects motor `motor` and reads the chip's ready flag (port B bit 7). Clears the status. 1
 * ready, 0 not; -1 when the select write or the read of port B fails (the failing transaction's
 * status). The library's own ready polls (before and after each byte handed to the chip) likewise
 * count a failed read as "not ready" / "not taken", never the value of an earlier read. */
int32_t KEL_API MotorGetReadyFlag(int32_t motor);

/** Sends "N <steps>" (for example "N -5"), recorded as the step count for MotorGo. MotorCommand's
 * result and status. */
int32_t KEL_API MotorNumberStep(int32_t motor, int32_t steps);

/** Programs motor `motor`'s step rate. With q = factor * 12500 / (speed * 6), it finds the smallest
 * prescale n in 1..254 for which R = 255 * n + 2.3375 - q, truncated, lies in 1..255. With n = 1
 * and a divisor of 1 or more it sends "R <R>" then "S <R / divisor, at least 1>" (the chip keeps
 * its earlier prescale); otherwise "F <n>" then "R <R>". Then it pauses 300 ms (no messages
 * dispatched). Clears the status. 1, or 0 with 42 "Speed out of range!" and nothing sent when there
 * is no such n (also for a speed or factor of 0, a negative q, and infinite or NaN values), or 0
 * with the failing command's status. Factor 4, speed 100: "F 1", "R 174" with divisor 0; "R 174",
 * "S 43" with divisor 4. */
int32_t KEL_API MotorSpeed(int32_t motor, double speed, int32_t divisor, double factor);

/** Sends "+" when `direction` is exactly 1 and "-" for any other value; recorded for MotorGo.
 * MotorCommand's result and status. */
int32_t KEL_API MotorDirection(int32_t motor, int32_t direction);

/** Sends "G": the motor moves by its step count in the recorded direction, and the recorded
 * position becomes the target at once. The chip may take no further command until the move has
 * ended (MotorGetReadyFlag tells). MotorCommand's result and status. */
int32_t KEL_API MotorGo(int32_t motor);

/** Sends "J": the motor runs until MotorStop or MotorAbort (or MotorGetHomeFlag at home) stops it.
 * MotorCommand's result and status. */
int32_t KEL_API MotorJog(int32_t motor);

/**@{*/
/** Send "B" (power on) and "C" (power off); the bookkeeping is unchanged. MotorCommand's result and
 * status. */
int32_t KEL_API MotorPowerOn(int32_t motor);
int32_t KEL_API MotorPowerOff(int32_t motor);
/**@}*/

/** Stops motor `motor`; its position becomes unknown (2147483647). Clears the status, reads port C
 * ("prc": only an answer is needed, a bare prompt will do), then:
 *  - a jogging motor gets 'Q'. 0 with 43 "Motor Abortion Fail" when the 'Q' fails or the motor's
 * trigger is disabled (the 'Q' was still sent, and the jog still counts as running);
 *  - any other motor is selected; 0 with 43 "MotorAbort Fail" when its trigger is disabled (always
 * so after MotorInit, until MotorTrigger or MotorContinue enables it); otherwise its abort line is
 * held low until the chip is ready, for at most 5 s, and raised again: 0 with 43 "MotorAbort fail!"
 * when the chip did not become ready. 1 on success; 0 with the transaction's status when a port
 * command fails. A failure changes neither the position nor the jog flag. Can hold the caller for
 * about 5 s. */
int32_t KEL_API MotorAbort(int32_t motor);

/** Exactly MotorAbort. */
int32_t KEL_API MotorStop(int32_t motor);

/** Sets the trigger enables of motors 0..3 (non-zero = enabled): writes the mask of disabled motors
 * to port B (bit i set: motor i disabled), reads port C, and raises its latch (bit 7) for at least
 * 100 ms, keeping the motor select that was read. Does not clear the status itself. 1 with the new
 * enables recorded, or 0 with the failing transaction's status and the enables unchanged. */
int32_t KEL_API MotorTrigger(int32_t enable0, int32_t enable1, int32_t enable2, int32_t enable3);

/**@{*/
/** Disable (MotorPause) or enable (MotorContinue) motor `motor`'s trigger, then send all four
 * enables again with MotorTrigger and return its result. The motor's recorded enable changes even
 * when MotorTrigger fails. */
int32_t KEL_API MotorPause(int32_t motor);
int32_t KEL_API MotorContinue(int32_t motor);
/**@}*/

/** Bits 0..3: trigger enabled for motors 0..3 (0 after MotorInit). Sends nothing and leaves the
 * status alone, so it answers without a port too. */
int32_t KEL_API MotorGetTrigMask(void);

#ifdef __cplusplus
}
#endif

#endif /* KEL900_H */
