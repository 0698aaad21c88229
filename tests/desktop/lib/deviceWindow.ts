// The test executable's window beside the stand-in light controller on a pseudo-terminal (told
// to stay silent until a test asks it to speak), under WebKitWebDriver with website data and a
// support log of its own (`home.logFile`), once its page has loaded with the shell's bridge.
// `close` ends whatever `open` got to start, also after a failed start.
import { BUILD_DIR, Driver, makeHome, Session, until } from './program';
// @ts-expect-error plain JavaScript helper shared with the benchmark
import { SerialDevice } from './serial-device.mjs';

export class DeviceWindow {
  readonly home = makeHome();
  device!: SerialDevice;
  session!: Session;
  private driver?: Driver;

  async open(): Promise<void> {
    this.device = new SerialDevice(BUILD_DIR);
    await this.device.ready();
    this.device.command('silent');
    this.driver = await Driver.start(this.home.env);
    this.session = await this.driver.session(this.device.args);
    await until('the page and its bridge', async () =>
      this.session.run<boolean>(`return document.readyState === 'complete' && !!window.__QEBO_SHELL__;`),
    );
  }

  async close(): Promise<void> {
    await this.session?.closeWindow();
    await this.session?.end();
    this.driver?.stop();
    await this.device?.stop();
    this.home.dispose();
  }
}
