package brelloc.jni.va.evaluation;

/** Four version numbers of a library: major, minor, build, bug. */
public class VersionInfo {
    private int major;
    private int minor;
    private int build;
    private int bug;

    public VersionInfo() {}

    public void setMajor(int major) { this.major = major; }
    public void setMinor(int minor) { this.minor = minor; }
    public void setBuild(int build) { this.build = build; }
    public void setBug(int bug) { this.bug = bug; }

    public int getMajor() { return major; }
    public int getMinor() { return minor; }
    public int getBuild() { return build; }
    public int getBug() { return bug; }

    @Override
    public String toString() {
        return major + "." + minor + "." + build + "." + bug;
    }
}
