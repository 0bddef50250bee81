// SPDX-License-Identifier: MIT
/**
 * @file
 * kel900/controller.h - the context API: any number of KEL900-X controllers in one process, each
 * behind a handle of its own.
 *
 * A handle is one controller: its own port, line, ledger of lines sent, motor table, port A mask,
 * trace and status. Every function takes the handle first and does what the kel900.h function of
 * the same meaning does (the same lines, waits, checks and status codes), on that controller alone.
 * The 44 functions of kel900.h keep driving the library's one default controller, beside any
 * number of handles.
 *
 * Results: every function returns a result code, KEL_OK (0) on success; values come back through
 * out-parameters (written only on success), so no call depends on a getter read afterwards. A
 * failure is negative: KEL_FAILED(code) for the status code the kel900.h function would leave in
 * KelGetError (see kel900.h for the list; KEL_STATUS_CODE(result) gives it back), or KEL_E_REFUSED
 * for a call the library refused without a code (a help text that is never sent, an unknown
 * resolution). kel_message() gives the text of the handle's last result.
 *
 * Threads: calls on one handle are taken one at a time, in the order they arrive (a fair lock: a
 * thread calling in a loop never starves another); calls on different handles run in parallel. A
 * call made from a window-message handler during a reply wait on the same handle is refused with
 * KEL_FAILED(51), as in kel900.h. kel_message and kel_error never wait for a running call.
 *
 * Ports: a port is held by one controller of the process at a time. kel_open of the port the
 * default controller (or another handle) has open fails with KEL_FAILED(36), and PortOpen of a port
 * a handle holds fails with 36. Names are compared as written once "COM<n>" is resolved, so two
 * spellings of one device (a path and a link to it) are not recognised as the same port. Every
 * open of loop:// is a controller of its own and never conflicts.
 *
 * Lifetime: close every handle with kel_close before the library is unloaded (the unload closes
 * only the default controller's port). A handle may not be used after kel_close, nor closed while
 * another thread calls on it. In a forked child a handle's port belongs to the parent, as in
 * kel900.h: kel_close in the child closes only the child's copies.
 *
 * @since 0.2.0
 */
#ifndef KEL900_CONTROLLER_H
#define KEL900_CONTROLLER_H

#include "kel900.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One controller; opaque. */
typedef struct kel_controller kel_controller;

/** Success. */
#define KEL_OK 0
/** The call failed with kel900.h status code `code` (0..51). */
#define KEL_FAILED(code) (-1000 - (code))
/** The status code of a failed result (its KelGetError value), or -1 for KEL_OK. */
#define KEL_STATUS_CODE(result) ((result) == KEL_OK ? -1 : -1000 - (result))
/** The library refused the call without a status code (nothing went to the controller, or the
 * resolution was not 8, 10 or 12). */
#define KEL_E_REFUSED (-1)

#define KEL_E_ARGUMENT KEL_FAILED(5)       /**< an argument refused before anything was sent */
#define KEL_E_NO_PORT KEL_FAILED(25)       /**< no port was ever opened (not for handles) */
#define KEL_E_TIMED_OUT KEL_FAILED(26)     /**< the controller did not answer */
#define KEL_E_CANNOT_OPEN KEL_FAILED(36)   /**< the port could not be opened, or is held */
#define KEL_E_COMMUNICATION KEL_FAILED(50) /**< a read whose answer carried no number */
#define KEL_E_NESTED_CALL KEL_FAILED(51)   /**< made from a message handler during a reply wait */

/** Opens the controller at `name` at `baudRate` (as PortConfigure: the line moves to the standard
 * rate baudRate / 100 names, 9600 when it names none; reply waits follow `baudRate`) and returns
 * its handle in `*controller`. `name` is "COM<n>" (any case: COM n as KEL900_COM<n> names it, else
 * the system's name for it), a device path, socket://host:port, rfc2217://host:port or loop://.
 * KEL_OK, or KEL_FAILED(36) with `*controller` set to NULL when the name names no port, the port is
 * held in this process or by another, or it could not be set up; KEL_E_ARGUMENT for a NULL name or
 * out-parameter. Reads KEL900_TRACE as PortOpen does (each handle traces on its own). */
int32_t KEL_API kel_open(const char *name, int32_t baudRate, kel_controller **controller);

/** Closes the handle's port (after the 300 ms pause PortClose makes) and frees the handle. KEL_OK;
 * a NULL handle is KEL_E_ARGUMENT. */
int32_t KEL_API kel_close(kel_controller *controller);

/** The text of the handle's last result ("" after success); valid until the next call of
 * kel_message on the handle. Never waits for a running call. */
const char *KEL_API kel_message(kel_controller *controller);
/** The handle's status code as KelGetError gives the default controller's (-1: no error). */
int32_t KEL_API kel_error(kel_controller *controller);
/** The number of the last reply that carried one and the last analog value, as KelGetValue and
 * KelGetAnalogValue give the default controller's (either pointer may be NULL). */
int32_t KEL_API kel_values(kel_controller *controller, int32_t *value, int32_t *analogValue);
/** The interrupt latches (KelIntStatusH / KelIntStatusL): each one asked for (its pointer not NULL)
 * is read as 1 or 0 and cleared; the other is left alone. */
int32_t KEL_API kel_interrupt_status(kel_controller *controller, int32_t *high, int32_t *low);

/** Sends `text` as KelCommand does. KEL_OK for a normal reply; `value` (may be NULL) receives the
 * number the reply carried, and is left alone when it carried none. */
int32_t KEL_API kel_command(kel_controller *controller, const char *text, int32_t *value);
/** Sends `text` and reads the number of its reply into `value`: a reply without one fails with
 * KEL_E_COMMUNICATION. */
int32_t KEL_API kel_query(kel_controller *controller, const char *text, int32_t *value);
/** KelChangeBaudRate. */
int32_t KEL_API kel_change_baud_rate(kel_controller *controller, int32_t baudRate);
/** The rate last asked for (KelGetBaudRate). */
int32_t KEL_API kel_baud_rate(kel_controller *controller, int32_t *baudRate);

/** KelAnalog: `reading` receives the reading. */
int32_t KEL_API kel_analog(kel_controller *controller, int32_t resolution, int32_t channel,
                           int32_t *reading);
/** KelAnalog8, KelAnalog10 or KelAnalog12 by `resolution`: `reading` receives the last analog
 * value it left (also when out of range, with KEL_FAILED(29)). Another resolution: KEL_E_REFUSED.
 */
int32_t KEL_API kel_analog_fixed(kel_controller *controller, int32_t resolution, int32_t channel,
                                 int32_t *reading);
/** KelResetADC. */
int32_t KEL_API kel_reset_adc(kel_controller *controller);
/**@{*/
/** KelInitialize485 and KelAddress485. */
int32_t KEL_API kel_initialize_485(kel_controller *controller);
int32_t KEL_API kel_address_485(kel_controller *controller, int32_t address, int32_t ic,
                                int32_t broadcast);
/**@}*/
/**@{*/
/** IOPortConfigure, IOPortRead (into `value`), IOPortWrite. */
int32_t KEL_API kel_port_a_configure(kel_controller *controller, int32_t mask);
int32_t KEL_API kel_port_a_read(kel_controller *controller, int32_t *value);
int32_t KEL_API kel_port_a_write(kel_controller *controller, int32_t value);
/**@}*/

/**@{*/
/** The motor functions of kel900.h on the handle's chip and motor table: MotorInit, MotorReset,
 * MotorCommand, MotorGetPosition (into `position`; an index outside 0..3 is KEL_E_ARGUMENT),
 * MotorNumberStep, MotorSpeed, MotorDirection, MotorGo, MotorJog, MotorPowerOn / MotorPowerOff (by
 * `on`), MotorStop, MotorTrigger. */
int32_t KEL_API kel_motor_init(kel_controller *controller);
int32_t KEL_API kel_motor_reset(kel_controller *controller, int32_t motor);
int32_t KEL_API kel_motor_command(kel_controller *controller, int32_t motor, const char *text);
int32_t KEL_API kel_motor_position(kel_controller *controller, int32_t motor, int32_t *position);
int32_t KEL_API kel_motor_steps(kel_controller *controller, int32_t motor, int32_t steps);
int32_t KEL_API kel_motor_speed(kel_controller *controller, int32_t motor, double speed,
                                int32_t divisor, double factor);
int32_t KEL_API kel_motor_direction(kel_controller *controller, int32_t motor, int32_t direction);
int32_t KEL_API kel_motor_go(kel_controller *controller, int32_t motor);
int32_t KEL_API kel_motor_jog(kel_controller *controller, int32_t motor);
int32_t KEL_API kel_motor_power(kel_controller *controller, int32_t motor, int32_t on);
int32_t KEL_API kel_motor_stop(kel_controller *controller, int32_t motor);
int32_t KEL_API kel_motor_trigger(kel_controller *controller, int32_t enable0, int32_t enable1,
                                  int32_t enable2, int32_t enable3);
/**@}*/
/** MotorPause (`enable` 0) or MotorContinue (`enable` not 0). */
int32_t KEL_API kel_motor_enable(kel_controller *controller, int32_t motor, int32_t enable);
/** MotorGetTrigMask into `mask`. */
int32_t KEL_API kel_motor_trigger_mask(kel_controller *controller, int32_t *mask);
/**@{*/
/** MotorGetHomeFlag and MotorGetReadyFlag: `flag` receives 1 or 0. */
int32_t KEL_API kel_motor_home_flag(kel_controller *controller, int32_t motor, int32_t *flag);
int32_t KEL_API kel_motor_ready_flag(kel_controller *controller, int32_t motor, int32_t *flag);
/**@}*/

#ifdef __cplusplus
}
#endif

#endif /* KEL900_CONTROLLER_H */
