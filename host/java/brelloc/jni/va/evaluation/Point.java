package brelloc.jni.va.evaluation;

/** One point of a base-line function. */
public class Point {
    private double x;
    private double y;

    public Point() {}

    public void setX(double x) { this.x = x; }
    public void setY(double y) { this.y = y; }

    public double getX() { return x; }
    public double getY() { return y; }
}
