package brelloc.jni.va.evaluation;

/** One expected substance of an evaluation. */
public class Substance {
    private String name = "";
    private double expectedPeakVoltage;
    private double peakVoltageTolerance;
    private double minPeakWidth;
    private double maxPeakWidth;
    private double minPeakHeight;
    private int baseLineType = 1;
    private boolean forceSingleBaseLine;
    private String[] fusedIons = new String[0];
    private ManualBase manualBase;

    public Substance() {}

    public Substance(String name, double expectedPeakVoltage, double peakVoltageTolerance) {
        this.name = name;
        this.expectedPeakVoltage = expectedPeakVoltage;
        this.peakVoltageTolerance = peakVoltageTolerance;
    }

    public void setName(String name) { this.name = name; }
    public void setExpectedPeakVoltage(double value) { this.expectedPeakVoltage = value; }
    public void setPeakVoltageTolerance(double value) { this.peakVoltageTolerance = value; }
    public void setMinPeakWidth(double value) { this.minPeakWidth = value; }
    public void setMaxPeakWidth(double value) { this.maxPeakWidth = value; }
    public void setMinPeakHeight(double value) { this.minPeakHeight = value; }
    public void setBaseLineType(int baseLineType) { this.baseLineType = baseLineType; }
    public void setForceSingleBaseLine(boolean force) { this.forceSingleBaseLine = force; }
    public void setFusedIons(String[] fusedIons) { this.fusedIons = fusedIons; }
    public void setManualBase(ManualBase manualBase) { this.manualBase = manualBase; }

    public String getName() { return name; }
    public double getExpectedPeakVoltage() { return expectedPeakVoltage; }
    public double getPeakVoltageTolerance() { return peakVoltageTolerance; }
    public double getMinPeakWidth() { return minPeakWidth; }
    public double getMaxPeakWidth() { return maxPeakWidth; }
    public double getMinPeakHeight() { return minPeakHeight; }
    public int getBaseLineType() { return baseLineType; }
    public boolean isForceSingleBaseLine() { return forceSingleBaseLine; }
    public String[] getFusedIons() { return fusedIons; }
    public ManualBase getManualBase() { return manualBase; }
}
