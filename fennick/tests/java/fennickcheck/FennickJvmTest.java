package fennickcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.concurrent.atomic.AtomicInteger;
import korv.common.usb.UsbDevice;
import korv.common.usb.UsbJob;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * UsbDevice and UsbJob in a real JVM on the simulated bus: three instruments
 * of the model's module (instances 0 to 2) and, where a test scripts one,
 * instruments plugged by the helper after them (instances 3, 4, 5).
 */
class FennickJvmTest {
    private static final int INSTRUMENT_VENDOR = 0x1209;
    private static final int INSTRUMENT_PRODUCT = 0x0004;
    private static final int BULK_IN = 0;
    private static final int BULK_OUT = 1;
    private static final int INTERRUPT_IN = 2;
    private static final int EVENT_SIZE = 4;

    private final UsbDevice devices = new UsbDevice();

    @BeforeEach
    void shortTimeOuts() {
        UsbJob.setReadTimeout(100);
        assertEquals(0, Models.timing("fennick.writeTimeout=500;fennick.vendorTimeout=500"));
    }

    @AfterEach
    void closeEverything() {
        for (int address : new int[] {0, 1, 2, 3, 5, 30, 40, 77}) devices.close(address);
        for (int port = 1; port <= 3; ++port) Models.unplug(port);
        Models.timing("");
    }

    @Test
    void countsAndDescribesTheInstruments() {
        assertEquals(3, devices.getCount());
        for (int n = 0; n < 3; ++n) {
            devices.update(n);
            assertEquals(n, devices.address);
            assertEquals(INSTRUMENT_PRODUCT, devices.productId);
            assertEquals(INSTRUMENT_VENDOR, devices.vendorId);
            assertFalse(devices.inUse);
        }
        devices.update(3);
        assertEquals(-1, devices.address);
        assertEquals(0, devices.productId);
        assertTrue(devices.inUse);
        assertFalse(devices.hasEnumError());
    }

    @Test
    void aHeldInstrumentIsInUseUntilItsConnectionIsClosed() throws IOException {
        UsbJob out = new UsbJob(1, BULK_OUT);
        out.connect();
        assertTrue(devices.isUsed(1));
        devices.update(1);
        assertTrue(devices.inUse);
        // Still configured: bytes go out and come back.
        UsbJob in = new UsbJob(1, BULK_IN);
        in.connect();
        out.write(0x5A);
        assertTrue(out.flush());
        assertEquals(0x5A, in.read());
        devices.close(1);
        assertFalse(devices.isUsed(1));
        devices.update(1);
        assertFalse(devices.inUse);
    }

    @Test
    void bytesGoThroughTheEchoAndNoByteIsInvented() throws IOException {
        UsbJob out = new UsbJob(0, BULK_OUT);
        UsbJob in = new UsbJob(0, BULK_IN);
        out.connect();
        in.connect();
        int[] sent = {0x00, 0xFF, 0x80, 0x01, 0x7F};
        for (int b : sent) out.write(b | 0x100);  // only the low 8 bits count
        assertEquals(sent.length, out.available());
        assertTrue(out.flush());
        assertEquals(0, out.available());
        for (int b : sent) assertEquals(b, in.read());
        IOException timeout = assertThrows(IOException.class, in::read);
        assertEquals("Read timeout", timeout.getMessage());

        for (int b = 0; b < 6; ++b) out.write(b);
        assertTrue(out.flush());
        assertEquals(0, in.read());
        assertEquals(3, in.skip(3));  // from the 64-byte packet already queued
        assertEquals(2, in.available());
        assertEquals(2, in.skip(10));
        assertEquals(0, in.skip(1));
    }

    @Test
    void aZeroLengthAnswerYieldsNoByte() throws IOException {
        assertEquals(0, Models.plug(1));  // instance 3
        Models.zeroLengthAfterEcho(1, true);
        UsbJob out = new UsbJob(3, BULK_OUT);
        UsbJob in = new UsbJob(3, BULK_IN);
        out.connect();
        in.connect();
        out.write(0x33);
        assertTrue(out.flush());
        assertEquals(0x33, in.read());
        assertThrows(IOException.class, in::read);
        // The other queues do not wait and invent nothing.
        assertEquals(-1, new UsbJob(3, 4).read());
    }

    @Test
    void anInterruptReadReturnsDataAsItArrivesAndTimesOutAfterItsLooks() throws Exception {
        assertEquals(0, Models.plug(1));  // instance 3
        UsbJob events = new UsbJob(3, INTERRUPT_IN);
        events.connect();
        waitForReader(1);
        AtomicInteger got = new AtomicInteger(-2);
        Thread reader = new Thread(() -> {
            try {
                got.set(events.read());
            } catch (IOException e) {
                got.set(-3);
            }
        });
        reader.start();
        assertEquals(0, Models.emit(1, 1));
        reader.join(10000);
        assertEquals(0, got.get());  // the low byte of the first sequence number
        assertEquals(EVENT_SIZE - 1, events.skip(EVENT_SIZE));
        assertEquals(0, Models.timing("fennick.readLookInterval=0"));
        IOException timeout = assertThrows(IOException.class, events::read);
        assertEquals("Read timeout", timeout.getMessage());
    }

    @Test
    void awaitEventReportsOnlyAddressesBelow30() throws Exception {
        assertEquals(0, Models.plug(1));  // instance 3: address 3
        assertEquals(0, Models.plug(2));  // instance 4: address 30
        new UsbJob(3, INTERRUPT_IN).connect();
        new UsbJob(30, INTERRUPT_IN).connectToPort(4);
        waitForReader(1);
        waitForReader(2);
        AtomicInteger result = new AtomicInteger(-2);
        Thread waiter = new Thread(() -> result.set(UsbJob.awaitEvent()));
        waiter.start();
        assertEquals(0, Models.emit(2, 1));
        UsbJob thirty = new UsbJob(30, INTERRUPT_IN);
        for (int i = 0; i < 500 && thirty.available() < EVENT_SIZE; ++i) Thread.sleep(10);
        assertEquals(EVENT_SIZE, thirty.available());
        assertEquals(-2, result.get());  // woken, and waiting again
        assertEquals(0, Models.emit(1, 1));
        waiter.join(10000);
        assertEquals(3, result.get());
        assertEquals(3, UsbJob.awaitEvent());  // the bytes stay
    }

    @Test
    void failedOpensKeepOrRemoveTheirEntries() throws IOException {
        new UsbJob(40, BULK_IN).connectToPort(9);
        assertFalse(devices.isUsed(40));
        UsbJob out = new UsbJob(5, BULK_OUT);
        out.connect();  // no instance 5 yet
        assertTrue(devices.isUsed(5));
        assertTrue(devices.isUsed(65541));  // the same entry
        out.write(1);
        assertFalse(out.flush());
        for (int port = 1; port <= 3; ++port) assertEquals(0, Models.plug(port));  // instances 3 to 5
        out.connect();
        UsbJob in = new UsbJob(65541, BULK_IN);
        in.connect();
        assertTrue(out.flush());
        assertEquals(1, in.read());
    }

    @Test
    void callsWithoutAConnectionOrWithABadTypeTouchNothing() throws IOException {
        new UsbJob(0, BULK_IN).connect();
        UsbJob[] jobs = {
            new UsbJob(77, BULK_IN), new UsbJob(77, BULK_OUT), new UsbJob(77, INTERRUPT_IN), new UsbJob(77, 3),
            new UsbJob(77, 4), new UsbJob(0, -1), new UsbJob(0, 5), new UsbJob(0, 65536)};
        for (UsbJob job : jobs) {
            job.write(1);
            assertEquals(-1, job.read());
            assertEquals(0, job.available());
            assertEquals(0, job.skip(5));
            assertFalse(job.flush());
            job.close();
        }
        new UsbJob(77, 9).connect();
        new UsbJob(77, -1).connectToPort(0);
        assertFalse(devices.isUsed(77));
    }

    private static void waitForReader(int port) throws InterruptedException {
        for (int i = 0; i < 500 && Models.pendingInterrupt(port) < 5; ++i) Thread.sleep(10);
        assertEquals(5, Models.pendingInterrupt(port));
    }
}
