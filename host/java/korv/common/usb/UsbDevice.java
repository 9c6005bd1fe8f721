package korv.common.usb;

/**
 * The maker's instruments present on USB, by index, and the connection
 * table of the library Fennick by address.  {@link #update} fills the fields
 * of this object for one instrument.
 */
public class UsbDevice {
    static {
        System.loadLibrary("Fennick");
    }

    /** The instance found by the last update, or -1. */
    public int address = -1;
    /** Its product id (0 to 65535; 0 when none was found). */
    public int productId;
    /** The maker's vendor id as the deployment reports it. */
    public int vendorId;
    /** Whether the instrument is in use (also when none was found). */
    public boolean inUse = true;

    /** The number of present instruments. */
    public native int getCount();

    /** Describes instrument n (0-based) in the fields. */
    public native void update(int n);

    /** Closes and removes the connection of the address. */
    public native void close(int address);

    /** Whether the table has a connection for the address. */
    public native boolean isUsed(int address);

    /** Always false. */
    public native boolean hasEnumError();
}
