// The link layer of the spectrometer libraries: message buffers, the
// transport and port base classes, the receive queues and the debug log, in
// two forms (Hx2040Form, Hx110Form) built from one source.
//
// Interfaces in this folder that transports build on, and that stay as they
// are: form.hpp (the form traits), message.hpp (Message, SendMessageBuf,
// RecMessageBuf), network.hpp (Network, PhysInterface and its slots),
// receive_queues.hpp (ReceiveQueues) and debug_log.hpp (Debug<Form>, the
// categories, LogLevelRefresh).  Transports add their own files.
#pragma once

#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/message.hpp"
#include "spectrometer/link/network.hpp"
#include "spectrometer/link/receive_queues.hpp"
