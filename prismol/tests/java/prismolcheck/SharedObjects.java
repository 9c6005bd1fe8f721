package prismolcheck;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The bridge's shared objects of one object suffix: their names carry the
 * id of the user whose processes share them, before the suffix.
 */
final class SharedObjects {
    private SharedObjects() {}

    /** This process's user id (the owner of its own /proc entry). */
    static int userId() throws IOException {
        return (Integer) Files.getAttribute(Paths.get("/proc/self"), "unix:uid");
    }

    static Path block(String suffix) throws IOException {
        return Paths.get("/dev/shm/PrismolMemory." + userId() + suffix);
    }

    static Path companion(String suffix) throws IOException {
        return Paths.get("/dev/shm/SpektrometerListMutex." + userId() + suffix);
    }

    /** Removes both objects of `suffix` that this user's processes made. */
    static void remove(String suffix) throws IOException {
        Files.deleteIfExists(block(suffix));
        Files.deleteIfExists(companion(suffix));
    }
}
