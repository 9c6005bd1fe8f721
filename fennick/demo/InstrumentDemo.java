import java.io.IOException;
import korv.common.usb.UsbDevice;
import korv.common.usb.UsbJob;

/**
 * The host's road to the instruments: counts and describes them, connects
 * to the first, echoes bytes through bulk OUT and IN and takes an interrupt
 * event through awaitEvent.
 */
public final class InstrumentDemo {
    private InstrumentDemo() {
    }

    /** Runs the road, then ends as an application does: by System.exit. */
    public static void main(String[] args) throws IOException {
        run();
        System.exit(0);
    }

    private static void run() throws IOException {
        UsbDevice devices = new UsbDevice();
        int count = devices.getCount();
        System.out.println("Instruments: " + count);
        for (int n = 0; n < count; ++n) {
            devices.update(n);
            System.out.printf("  #%d vendor %04x product %04x %s%n", devices.address, devices.vendorId,
                    devices.productId, devices.inUse ? "in use" : "free");
        }
        if (count == 0) return;

        UsbJob out = new UsbJob(0, 1);
        UsbJob in = new UsbJob(0, 0);
        UsbJob events = new UsbJob(0, 2);
        out.connect();
        in.connect();
        events.connect();
        String text = "hello, instrument";
        for (byte b : text.getBytes(java.nio.charset.StandardCharsets.US_ASCII)) out.write(b);
        System.out.println("Sent " + out.available() + " bytes: " + (out.flush() ? "flushed" : "flush failed"));
        StringBuilder echo = new StringBuilder();
        for (int i = 0; i < text.length(); ++i) echo.append((char) in.read());
        System.out.println("Echo: " + echo);
        int address = UsbJob.awaitEvent();
        System.out.println("Interrupt data on address " + address + ": " + events.available() + " bytes");
        devices.close(0);
        System.out.println("Connection closed: " + (devices.isUsed(0) ? "still listed" : "gone"));
    }
}
