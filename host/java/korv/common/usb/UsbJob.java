package korv.common.usb;

import java.io.IOException;

/**
 * One stream of one pipe of one instrument connection of the library
 * Fennick: {@code address} names the connection, {@code type} the pipe and
 * its byte queue (0 bulk IN, 1 bulk OUT, 2 interrupt IN, 3 control OUT,
 * 4 control IN).  Both fields are read afresh on every call.  Calls on an
 * address without a connection, or with a type outside 0 to 4, touch
 * nothing.
 */
public class UsbJob {
    static {
        System.loadLibrary("Fennick");
    }

    public int address;
    public int type;

    public UsbJob() {
    }

    public UsbJob(int address, int type) {
        this.address = address;
        this.type = type;
    }

    /** The lowest address below 30 whose interrupt queue holds data, waiting until one does; -1 at library end. */
    public static native int awaitEvent();

    /** Sets the time-out of every bulk IN read in milliseconds (0 or less: the default, 10000). */
    public static native void setReadTimeout(int ms);

    /** Opens the connection of the address (instance = address) and the pipe of the type. */
    public native void connect();

    /** As connect, with instance = port; a failed open removes the connection again. */
    public native void connectToPort(int port);

    /** Closes the pipe of the type; its queue keeps its bytes. */
    public native void close();

    /** Sends the bulk OUT queue; false when that fails. */
    public native boolean flush();

    /** Appends the low 8 bits of b to the queue. */
    public native void write(int b);

    /**
     * One byte (0 to 255) of the queue.  Type 0 reads from the device while
     * the queue is empty, type 2 waits about 3 s for the interrupt reader;
     * both throw "Read timeout" when nothing came.  Types 1, 3 and 4 and an
     * address without a connection answer -1 at once.
     */
    public native int read() throws IOException;

    /** The bytes in the queue. */
    public native int available();

    /** Takes up to n bytes from the queue; how many were taken. */
    public native long skip(long n);
}
